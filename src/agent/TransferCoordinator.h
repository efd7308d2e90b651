// One run of the agent: prepare directories, run the collection script, produce the hardware
// and software data files, upload them and remove them again. Every step is reported through
// Notify (console, listeners, dated log file).
#pragma once

#include "agent/AbstractListener.h"
#include "agent/Settings.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct HardwareRecord;
class CBaseInfoManager;
class CHWInfoManager;
class CSWInfoManager;

// Thrown by Initialize when the work directory or one of its sub-directories cannot be used
// safely or cannot be created. The text names the path and the reason on one line.
class CWorkDirError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Name of the day's log file for the given time: "kxinv_YYYYMMDD.log" (local time).
std::string LogFileName(std::time_t when);
// One log entry: "YYYY/MM/DD hh:mm:ss|message\n" (local time).
std::string FormatLogLine(std::time_t when, const std::string& message);
// A file name as the clean-up lists it: in double quotes, '&' written before every '"' and '&'.
std::string QuoteFileName(const std::string& name);
// Writes "kxinventory: " and the text as one line on standard error, after what is pending on
// standard output.
void ReportToStandardError(const std::string& text);
// The text of an exception of any type, for messages.
std::string DescribeException(const std::exception_ptr& error);
// Empty when `path` is a real directory owned by this user and writable by nobody else;
// otherwise why it is not. A missing entry is reported as missing.
std::string CheckPrivateDirectory(const std::string& path);

class CTransferCoordinator : public CAbstractListener {
public:
    // Logs kept by PruneLogs: the newest ones.
    static constexpr size_t kKeptLogs = 30;

    CTransferCoordinator();
    // Finish releases the managers and the record; the destructor only frees what a run that
    // never reached Finish left behind.
    ~CTransferCoordinator();

    void SetInstallDir(const std::string& installDir);
    // Reads the settings, then checks and prepares "log", "data" and "result" under the work
    // directory (mode 0700) and prunes old logs. An unsafe entry at one of these paths (see
    // CheckPrivateDirectory) is renamed to "<path>.unsafe-<time>-<random>" and made anew; the
    // move is reported on standard error and in the log. Throws CWorkDirError when an unsafe
    // entry cannot be moved, and on file-system errors.
    void Initialize(const std::string& workDir);
    void SetVersion(const std::string& version);
    // Runs the collection script and both managers. A manager that throws gets a failure
    // message instead of its completion message and contributes no data file.
    void RunInventory();
    bool Upload();
    void CleanUp();
    void Finish();

    // Step messages and log.
    void Notify(const std::string& message, const std::map<std::string, std::string>& parameters);
    void WriteLog(const std::string& message);
    void ReportProgress(uint32_t total, uint32_t uploaded);
    void AddListener(CAbstractListener* listener);
    void PruneLogs();
    void OnNotify(const std::string& message,
                  const std::map<std::string, std::string>& parameters) override;
    void OnLog(const std::string& message) override;

    // Settings (config.ini in the install directory).
    bool IsConfigMissing() const;
    void LoadSettings();

    const std::vector<std::string>& DataFiles() const { return dataFiles; }
    const std::string& LogDir() const { return logDir; }
    const std::string& DataDir() const { return dataDir; }

protected:
    // Where the run step gets its managers; tests substitute managers that fail.
    virtual CHWInfoManager* CreateHardwareManager(const std::string& resultDir);
    virtual CSWInfoManager* CreateSoftwareManager(const std::string& resultDir);

private:
    // Creates and runs one manager; returns why it failed, or an empty text.
    std::string RunManager(const std::function<CBaseInfoManager*()>& create);
    void ReleaseAll();

    std::map<std::string, std::string> parameters; // always empty
    std::string workDir;
    std::string dataDir;
    std::string logDir;
    std::string installDir;
    std::vector<std::string> dataFiles;
    std::string version;

    // Server, port, SSL flag, user name, password, PSID, host ID, key and the optional CA
    // bundle, as read by LoadSettings; untouched when config.ini is missing.
    AgentSettings settings;

    HardwareRecord* record = nullptr;       // owned; released by Finish
    CHWInfoManager* hwManager = nullptr;    // owned; released by Finish
    CSWInfoManager* swManager = nullptr;    // owned; released by Finish
    std::set<CAbstractListener*> listeners; // not owned
};

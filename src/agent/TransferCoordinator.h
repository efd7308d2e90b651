// One run of the agent: prepare directories, run the collection script, produce the hardware
// and software data files, upload them and remove them again. Every step is reported through
// Notify (console, listeners, dated log file).
#pragma once

#include "agent/AbstractListener.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct HardwareRecord;
class CHWInfoManager;
class CSWInfoManager;

class CTransferCoordinator : public CAbstractListener {
public:
    CTransferCoordinator();
    ~CTransferCoordinator();

    void SetInstallDir(const std::string& installDir);
    void Initialize(const std::string& workDir);
    void SetVersion(const std::string& version);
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

private:
    std::map<std::string, std::string> parameters; // always empty
    std::string workDir;
    std::string dataDir;
    std::string logDir;
    std::string installDir;
    std::vector<std::string> dataFiles;
    std::string version;

    std::string server;
    int32_t port = 0;
    bool ssl = false;
    std::string userName;
    std::string password;
    int32_t psid = 0;
    int32_t hostId = 0;
    std::string key;
    std::string caFile; // optional CA bundle; empty keeps certificates unverified

    HardwareRecord* record = nullptr;      // owned; released by Finish
    CHWInfoManager* hwManager = nullptr;   // owned; released by Finish
    CSWInfoManager* swManager = nullptr;   // owned; released by Finish
    std::set<CAbstractListener*> listeners; // not owned
};

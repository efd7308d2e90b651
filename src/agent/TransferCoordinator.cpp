#include "agent/TransferCoordinator.h"

#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

const char* const kScriptName = "linuxinventory.sh";
const char* const kLogPrefix = "kxinv_";
const char* const kDataPrefix = "KX-";

bool HasPrefix(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string FormatLocalTime(std::time_t when, const char* pattern) {
    std::tm local{};
    localtime_r(&when, &local);
    char buffer[80];
    const size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

// Creates one directory of the work tree, owner-only whatever the umask. An entry that appears
// between the check and the creation is checked again rather than trusted.
void MakePrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        if (chmod(path.c_str(), 0700) != 0)
            throw CWorkDirError("cannot set mode 0700 on " + path + ": " + std::strerror(errno));
        return;
    }
    const int error = errno;
    if (error == EEXIST) {
        const std::string problem = CheckPrivateDirectory(path);
        if (problem.empty())
            return;
        throw CWorkDirError("refusing to use " + path + ": " + problem);
    }
    throw CWorkDirError("cannot create directory " + path + ": " + std::strerror(error));
}

// Non-directory entries of `dir` whose name begins with `prefix`, in listing order. Errors
// become one readable line naming the path.
std::vector<fs::path> ListFilesWithPrefix(const std::string& dir, const char* prefix) {
    std::vector<fs::path> files;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        if (!fs::is_directory(it->status()) && HasPrefix(it->path().filename().string(), prefix))
            files.push_back(it->path());
    }
    if (ec)
        throw std::runtime_error("cannot list " + dir + ": " + ec.message());
    return files;
}

void RemoveFile(const fs::path& path) {
    boost::system::error_code ec;
    fs::remove(path, ec);
    if (ec)
        throw std::runtime_error("cannot remove " + path.string() + ": " + ec.message());
}

// A name beside `path` that nothing else uses: the time of the move and a random part.
std::string AsideName(const std::string& path) {
    return path + ".unsafe-" + FormatLocalTime(std::time(nullptr), "%Y%m%d%H%M%S") + "-" +
           fs::unique_path("%%%%%%%%").string();
}

// Renames the entry at `path` (never following it, never touching what it holds) to a new name
// beside it and returns that name. Never replaces an existing entry.
std::string MoveAside(const std::string& path, const std::string& problem) {
    const std::string aside = AsideName(path);
    int moved = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace flag: the random part makes the name new.
        struct stat st;
        if (lstat(aside.c_str(), &st) != 0 && errno == ENOENT)
            moved = rename(path.c_str(), aside.c_str());
        else
            errno = EEXIST;
    }
    if (moved != 0)
        throw CWorkDirError("refusing to use " + path + ": " + problem +
                            "; cannot move it aside: " + std::strerror(errno));
    return aside;
}

std::set<std::string> ListNames(const std::string& dir) {
    std::set<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

} // namespace

void ReportToStandardError(const std::string& text) {
    std::cout.flush();
    std::cerr << "kxinventory: " << text << std::endl;
}

std::string DescribeException(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string LogFileName(std::time_t when) {
    return FormatLocalTime(when, "kxinv_%Y%m%d.log");
}

std::string FormatLogLine(std::time_t when, const std::string& message) {
    return FormatLocalTime(when, "%Y/%m/%d %H:%M:%S") + "|" + message + "\n";
}

std::string QuoteFileName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CheckPrivateDirectory(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "it does not exist" : std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a directory";
    if (st.st_uid != geteuid())
        return "it is owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return FormatText("it is writable by group or others (mode %04o)",
                          static_cast<unsigned>(st.st_mode & 07777));
    return std::string();
}

CTransferCoordinator::CTransferCoordinator() = default;

CTransferCoordinator::~CTransferCoordinator() {
    ReleaseAll();
}

void CTransferCoordinator::ReleaseAll() {
    delete hwManager;
    hwManager = nullptr;
    delete swManager;
    swManager = nullptr;
    delete record;
    record = nullptr;
}

void CTransferCoordinator::SetInstallDir(const std::string& dir) {
    installDir = dir;
}

void CTransferCoordinator::SetVersion(const std::string& v) {
    version = v;
}

void CTransferCoordinator::Initialize(const std::string& dir) {
    workDir = dir;
    LoadSettings();
    const std::string log = JoinPath(workDir, "log");
    const std::string data = JoinPath(workDir, "data");
    const std::string result = JoinPath(workDir, "result");

    // /var/tmp is writable by everyone: an entry planted there by another user must never be
    // followed or written into by root, nor may it stop inventory for good. So an unsafe entry
    // is moved aside (what it holds is kept for whoever wants to look) and a private one made
    // in its place. The work directory goes first, so a moved tree takes its sub-directories
    // with it and they are all made anew.
    struct Entry {
        const std::string* path;
        bool exists;
    } entries[] = {{&workDir, false}, {&log, false}, {&data, false}, {&result, false}};
    std::vector<std::string> moves;
    for (auto& entry : entries) {
        if (entry.path != &workDir && !entries[0].exists)
            continue; // a fresh work directory is empty
        struct stat st;
        if (lstat(entry.path->c_str(), &st) != 0) {
            if (errno != ENOENT)
                throw CWorkDirError("cannot examine " + *entry.path + ": " + std::strerror(errno));
            continue;
        }
        const std::string problem = CheckPrivateDirectory(*entry.path);
        if (problem.empty()) {
            entry.exists = true;
            continue;
        }
        const std::string aside = MoveAside(*entry.path, problem);
        moves.push_back("moved unsafe " + *entry.path + " aside to " + aside + " (" + problem +
                        ")");
        ReportToStandardError(moves.back());
    }

    if (!entries[0].exists) {
        const fs::path parent = fs::path(workDir).parent_path();
        boost::system::error_code ec;
        if (!parent.empty())
            fs::create_directories(parent, ec);
        if (ec)
            throw CWorkDirError("cannot create directory " + parent.string() + ": " + ec.message());
        MakePrivateDirectory(workDir);
    }
    logDir = log;
    if (entries[1].exists)
        PruneLogs(); // a fresh log directory has nothing to prune
    else
        MakePrivateDirectory(logDir);
    // The log is the lasting record: what was moved where stays findable there.
    for (const auto& move : moves)
        WriteLog("警告: " + move);
    dataDir = data;
    if (!entries[2].exists)
        MakePrivateDirectory(dataDir);
    if (!entries[3].exists)
        MakePrivateDirectory(result);
}

void CTransferCoordinator::RunInventory() {
    Notify("実行開始...", parameters);
    const std::string script = JoinPath(installDir, kScriptName);
    // The script writes to the same console; what we printed must come first.
    std::cout.flush();
    std::fflush(nullptr);
    // Its exit status does not matter: missing output only empties fields of the inventory.
    const int ignored = std::system(script.c_str());
    (void)ignored;
    Notify("情報取得完了", parameters);

    record = new HardwareRecord();
    const std::string resultDir = JoinPath(workDir, "result");

    Notify("ハードウェア情報読込み中...", parameters);
    std::string failure = RunManager([&]() -> CBaseInfoManager* {
        hwManager = CreateHardwareManager(resultDir);
        return hwManager;
    });
    Notify(failure.empty() ? "ハードウェア情報作成完了" : "ハードウェア情報作成失敗: " + failure,
           parameters);

    Notify("ソフトウェア情報読込み中...", parameters);
    failure = RunManager([&]() -> CBaseInfoManager* {
        swManager = CreateSoftwareManager(resultDir);
        return swManager;
    });
    Notify(failure.empty() ? "ソフトウェア情報作成完了" : "ソフトウェア情報作成失敗: " + failure,
           parameters);
}

CHWInfoManager* CTransferCoordinator::CreateHardwareManager(const std::string& resultDir) {
    return new CHWInfoManager(resultDir, dataDir, record);
}

CSWInfoManager* CTransferCoordinator::CreateSoftwareManager(const std::string& resultDir) {
    return new CSWInfoManager(resultDir, dataDir, record);
}

std::string CTransferCoordinator::RunManager(const std::function<CBaseInfoManager*()>& create) {
    const std::set<std::string> before = ListNames(dataDir);
    CBaseInfoManager* manager = nullptr;
    try {
        manager = create();
        manager->SetAgentVersion(version);
        manager->Run();
    } catch (...) {
        // A file this manager published before failing is not listed, so nothing else would
        // remove it; a file of the same name that was there before is not ours to remove.
        const std::string partial = manager ? manager->GetOutputPath() : std::string();
        if (!partial.empty() && !before.count(fs::path(partial).filename().string())) {
            boost::system::error_code ec;
            fs::remove(partial, ec);
        }
        const std::string reason = DescribeException(std::current_exception());
        return reason.empty() ? "unknown error" : reason;
    }
    const std::string path = manager->GetOutputPath();
    if (!path.empty())
        dataFiles.push_back(path);
    return std::string();
}

void CTransferCoordinator::CleanUp() {
    Notify("クリーンナップ実行", parameters);
    std::cout << dataDir << "\n";
    // Every "KX-" file goes, also those an interrupted earlier run left behind.
    for (const auto& path : ListFilesWithPrefix(dataDir, kDataPrefix)) {
        RemoveFile(path);
        std::cout << QuoteFileName(path.filename().string()) << "\n";
    }
    std::cout.flush();
}

void CTransferCoordinator::Finish() {
    ReleaseAll();
    // Removal goes on past a failure so no other file of the run is left behind; the first
    // failure is reported afterwards. Files the clean-up already removed are not an error.
    std::string failure;
    for (const auto& path : dataFiles) {
        boost::system::error_code ec;
        fs::remove(path, ec);
        if (ec && failure.empty())
            failure = "cannot remove " + path + ": " + ec.message();
    }
    dataFiles.clear();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

void CTransferCoordinator::Notify(const std::string& message,
                                  const std::map<std::string, std::string>& params) {
    std::cout << message << "\n";
    std::cout.flush();
    for (CAbstractListener* listener : listeners)
        listener->OnNotify(message, params);
    WriteLog(message);
}

void CTransferCoordinator::WriteLog(const std::string& message) {
    if (logDir.empty())
        return; // not initialised: there is no log directory to write to
    // One clock reading for both the file name and the time stamp, so a line never lands in
    // the file of another day than the one it shows.
    const std::time_t now = std::time(nullptr);
    const std::string path = JoinPath(logDir, LogFileName(now));
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // a lost log line must not stop the run
    const std::string line = FormatLogLine(now, message);
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(fd);
}

void CTransferCoordinator::ReportProgress(uint32_t total, uint32_t uploaded) {
    const std::map<std::string, std::string> progress = {
        {"TOTAL_SIZE", std::to_string(total)},
        {"UPLOADED_SIZE", std::to_string(uploaded)},
    };
    Notify("UPDATE_PROGRESS", progress);
}

void CTransferCoordinator::AddListener(CAbstractListener* listener) {
    if (listener)
        listeners.insert(listener);
}

void CTransferCoordinator::PruneLogs() {
    std::vector<fs::path> logs = ListFilesWithPrefix(logDir, kLogPrefix);
    if (logs.size() <= kKeptLogs)
        return;
    // Names carry the date, so ascending order is oldest first; the newest ones stay.
    std::sort(logs.begin(), logs.end());
    for (size_t i = 0; i < logs.size() - kKeptLogs; ++i)
        RemoveFile(logs[i]);
}

void CTransferCoordinator::OnNotify(const std::string& message,
                                    const std::map<std::string, std::string>& params) {
    std::string entry = message;
    for (const auto& param : params)
        entry += "\n" + param.first + ":" + param.second;
    WriteLog(entry);
}

void CTransferCoordinator::OnLog(const std::string& message) {
    WriteLog(message);
}

// The coordinator in-process, with its directories in a temporary folder.
#include "agent/TransferCoordinator.h"
#include "../software/ScopedTimeZone.h"
#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing log comes back as no lines.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes the bytes unchanged.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path.string(), std::ios::binary);
    out << text;
}

// Splits on \n. A trailing newline adds no empty line, and a last line without one is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sorted names of the direct entries, directories included. The iterator constructor throws if dir
// does not exist.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh temporary folder standing in for /var/tmp, with the install directory beside it.
class CoordinatorTest : public ::testing::Test {
protected:
    // The work directory is only named here; the tests themselves create it through Initialize.
    // The install directory gets an executable linuxinventory.sh that exits 0 at once.
    void SetUp() override {
        root = fs::temp_directory_path() / fs::unique_path("kxcoord-%%%%-%%%%-%%%%");
        fs::create_directories(root / "install");
        installDir = (root / "install").string();
        workDir = (root / "kxinventory").string();
        WriteAll(root / "install" / "linuxinventory.sh", "#!/bin/sh\nexit 0\n");
        fs::permissions(root / "install" / "linuxinventory.sh", fs::perms(0755));
    }
    // The error_code form keeps teardown from throwing when a test has already removed part of the
    // tree.
    void TearDown() override {
        boost::system::error_code ec;
        fs::remove_all(root, ec);
    }

    // Without a name, this is the log directory itself; with one, a file inside it.
    fs::path Log(const std::string& name = std::string()) const {
        return name.empty() ? fs::path(workDir) / "log" : fs::path(workDir) / "log" / name;
    }
    // Derives the file name from the current time, as the coordinator does for its own lines.
    std::string TodaysLog() const { return ReadAll(Log(LogFileName(std::time(nullptr)))); }

    fs::path root;
    std::string installDir;
    std::string workDir;
};

struct LogTimeCase {
    std::time_t when;
    const char* zone;
    const char* fileName;
    const char* line;
};

// Each iteration runs under the given time zone. The file name is kxinv_YYYYMMDD.log and the line
// is "YYYY/MM/DD HH:MM:SS|message\n". Time 0 in UTC gives 19700101. The stamp is always 19
// characters ("1970/01/01 00:00:00"), which is why later tests compare substr(19).
TEST(RunLogFormatTest, NamesTheFileAndStampsTheLineInLocalTime) {
    const LogTimeCase cases[] = {
        {0, "UTC", "kxinv_19700101.log", "1970/01/01 00:00:00|msg\n"},
        {1798859399, "UTC", "kxinv_20270102.log", "2027/01/02 03:09:59|msg\n"},
        // 23:59:59 UTC is already the next day in Tokyo: both name and stamp follow local time.
        {1798070399, "UTC", "kxinv_20261223.log", "2026/12/23 23:59:59|msg\n"},
        {1798070399, kTokyoZone, "kxinv_20261224.log", "2026/12/24 08:59:59|msg\n"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(LogFileName(c.when), c.fileName) << c.when << " " << c.zone;
        EXPECT_EQ(FormatLogLine(c.when, "msg"), c.line) << c.when << " " << c.zone;
    }
}

// The name is wrapped in double quotes, with & put before each " and each &. For example, &"&
// becomes "&&&"&&". Non-ASCII bytes, apostrophes and angle brackets pass through unchanged.
TEST(QuoteFileNameTest, EscapesQuotesAndAmpersandsWithAnAmpersand) {
    const std::pair<std::string, std::string> cases[] = {
        {"KX-0-0120261212.dat", "\"KX-0-0120261212.dat\""},
        {"", "\"\""},
        {"a\"b", "\"a&\"b\""},
        {"a&b", "\"a&&b\""},
        {"&\"&", "\"&&&\"&&\""},
        {"KX-日本.dat", "\"KX-日本.dat\""},
        {"it's <x>", "\"it's <x>\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteFileName(c.first), c.second) << "name: " << c.first;
}

TEST_F(CoordinatorTest, InitializeCreatesPrivateDirectoriesWhateverTheUmask) {
    // With umask 0, an unrestricted mkdir would give 0777. Getting 0700 therefore shows that
    // Initialize sets the modes itself. The old mask is restored right after, so later tests run
    // as before.
    const mode_t old = umask(0);
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    workDir = (root / "deeper" / "still" / "kxinventory").string(); // missing parents too
    coordinator.Initialize(workDir);
    umask(old);
    // An empty entry stands for the work directory itself. lstat does not follow a symlink, so a
    // link to a directory would fail S_ISDIR. Masking with 07777 also requires the setuid, setgid
    // and sticky bits to be clear.
    for (const std::string sub : {"", "log", "data", "result"}) {
        const fs::path path = sub.empty() ? fs::path(workDir) : fs::path(workDir) / sub;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
    }
    EXPECT_EQ(coordinator.LogDir(), workDir + "/log");
    EXPECT_EQ(coordinator.DataDir(), workDir + "/data");
}

// A component of the path is a regular file, so creation fails with ENOTDIR. The CWorkDirError
// text must hold both the path and the system's reason, on a single line.
TEST_F(CoordinatorTest, InitializeFileSystemErrorNamesPathAndReasonOnOneLine) {
    WriteAll(root / "plainfile", "x");
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    const std::string bad = (root / "plainfile" / "kxinventory").string();
    try {
        coordinator.Initialize(bad);
        FAIL() << "no error for a work directory below a plain file";
    } catch (const CWorkDirError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(bad), std::string::npos) << text;
        EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

struct PruneCase {
    const char* name;
    int dated;                              // kxinv_ files, one per day from 2020-01-01
    std::vector<std::string> others;        // other files in the log directory
    std::vector<std::string> dirs;          // sub-directories
    std::vector<std::string> expectRemoved; // of the dated files
};

// Initialize prunes the log directory down to the 30 newest regular files named kxinv_<8
// digits>.log, removing the oldest dates first: with 31 files it removes 20200101, and with 33
// files the first three. Names that differ in case or prefix, and directories even when named like
// a dated log (kxinv_00000000.log), neither count toward the 30 nor get removed.
TEST_F(CoordinatorTest, PruningKeepsTheThirtyNewestDatedLogs) {
    const PruneCase cases[] = {
        {"30 files", 30, {}, {}, {}},
        {"31 files", 31, {}, {}, {"kxinv_20200101.log"}},
        {"33 files",
         33,
         {},
         {},
         {"kxinv_20200101.log", "kxinv_20200102.log", "kxinv_20200103.log"}},
        {"directories and foreign files do not count",
         30,
         {"notes.txt", "KXINV_20190101.log", "old_kxinv_20190101.log"},
         {"kxinv_20190101.log", "kxinv_dir"},
         {}},
        {"directories and foreign files stay",
         31,
         {"notes.txt", "Kxinv_20190101.log"},
         {"kxinv_00000000.log"},
         {"kxinv_20200101.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::system::error_code ec;
        // Each case starts from an empty work directory so that files from the previous case do
        // not count.
        fs::remove_all(workDir, ec);
        fs::create_directories(Log());
        // The pre-made directories get the same 0700 mode that Initialize creates them with.
        fs::permissions(workDir, fs::perms(0700));
        fs::permissions(Log(), fs::perms(0700));
        std::vector<std::string> dated;
        for (int i = 0; i < c.dated; ++i) {
            char name[32];
            // Each month gets 28 days: i=0 gives kxinv_20200101.log, i=27 gives 20200128, i=28
            // gives 20200201 and i=32 gives 20200205. Names therefore sort in date order.
            std::snprintf(name, sizeof name, "kxinv_2020%02d%02d.log", 1 + i / 28, 1 + i % 28);
            dated.push_back(name);
            WriteAll(Log(name), "old\n");
        }
        for (const auto& other : c.others)
            WriteAll(Log(other), "other\n");
        for (const auto& dir : c.dirs)
            fs::create_directory(Log(dir));

        CTransferCoordinator coordinator;
        coordinator.SetInstallDir(installDir);
        coordinator.Initialize(workDir);

        // The expected survivors are the foreign files, the directories and the dated files not
        // listed as removed, sorted to match Names.
        std::vector<std::string> expected = c.others;
        expected.insert(expected.end(), c.dirs.begin(), c.dirs.end());
        for (const auto& name : dated)
            if (std::find(c.expectRemoved.begin(), c.expectRemoved.end(), name) ==
                c.expectRemoved.end())
                expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(Log()), expected);
    }
}

// Records every call, so tests see dispatch order and arguments.
class RecordingListener : public CAbstractListener {
public:
    // The journal is held by reference and must outlive the listener; entries from several
    // listeners interleave in call order.
    explicit RecordingListener(std::vector<std::string>& journal, std::string name)
        : journal(journal), name(std::move(name)) {}
    // The entry is "name:message" followed by " key=value" for each parameter, in the map's key
    // order.
    void OnNotify(const std::string& message,
                  const std::map<std::string, std::string>& parameters) override {
        std::string entry = name + ":" + message;
        for (const auto& p : parameters)
            entry += " " + p.first + "=" + p.second;
        journal.push_back(entry);
    }
    void OnLog(const std::string& message) override { journal.push_back(name + " log:" + message); }

private:
    std::vector<std::string>& journal;
    std::string name;
};

// Notify prints the message and a newline to stdout. It calls each distinct non-null listener
// once, in address order (pair[0] sits below pair[1]), and appends one stamped line to today's log
// without the parameters. The null entry is never called.
TEST_F(CoordinatorTest, NotifyReachesConsoleEachListenerOnceInAddressOrderAndTheLog) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    std::vector<std::string> journal;
    RecordingListener pair[2] = {RecordingListener(journal, "first"),
                                 RecordingListener(journal, "second")};
    // Added in reverse and twice: the set keeps each once, ordered by address.
    coordinator.AddListener(&pair[1]);
    coordinator.AddListener(&pair[0]);
    coordinator.AddListener(&pair[1]);
    coordinator.AddListener(nullptr);

    // Each CaptureStdout must be paired with GetCapturedStdout, which ends the capture and returns
    // the text.
    testing::internal::CaptureStdout();
    coordinator.Notify("情報取得完了", {{"K", "V"}});
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "情報取得完了\n");
    EXPECT_EQ(journal,
              (std::vector<std::string>{"first:情報取得完了 K=V", "second:情報取得完了 K=V"}));
    const auto lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\|情報取得完了")))
        << lines[0];
}

// ReportProgress(total, uploaded) sends UPDATE_PROGRESS with TOTAL_SIZE and UPLOADED_SIZE.
// 4294967295 (2^32 - 1) must print unchanged, not wrapped to a negative 32-bit value.
TEST_F(CoordinatorTest, ProgressParametersReachListenersButConsoleAndLogShowOnlyTheMessage) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    std::vector<std::string> journal;
    RecordingListener listener(journal, "l");
    coordinator.AddListener(&listener);

    testing::internal::CaptureStdout();
    coordinator.ReportProgress(4294967295u, 7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "UPDATE_PROGRESS\n");
    EXPECT_EQ(journal, (std::vector<std::string>{
                           "l:UPDATE_PROGRESS TOTAL_SIZE=4294967295 UPLOADED_SIZE=7"}));
    const auto lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 1u);
    // substr(19) skips the timestamp, leaving the separator and the message.
    EXPECT_EQ(lines[0].substr(19), "|UPDATE_PROGRESS");
}

// As its own listener, the coordinator's OnNotify writes a stamped message line and then an
// untimed "KEY:value" line per parameter, all before Notify writes its own stamped line. With
// OnLog's line, that makes five lines in total.
TEST_F(CoordinatorTest, CoordinatorAsItsOwnListenerLogsParametersOnUntimedLines) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    coordinator.AddListener(&coordinator);

    testing::internal::CaptureStdout();
    coordinator.ReportProgress(100, 0);
    coordinator.OnLog("direct");
    // The captured text is discarded; it is read only to end the capture.
    testing::internal::GetCapturedStdout();

    const auto lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 5u) << TodaysLog();
    EXPECT_EQ(lines[0].substr(19), "|UPDATE_PROGRESS"); // OnNotify's entry, key order
    EXPECT_EQ(lines[1], "TOTAL_SIZE:100");
    EXPECT_EQ(lines[2], "UPLOADED_SIZE:0");
    EXPECT_EQ(lines[3].substr(19), "|UPDATE_PROGRESS"); // Notify's own log line
    EXPECT_EQ(lines[4].substr(19), "|direct");
}

// Writing to a log whose directory is gone neither throws nor recreates the directory, and the
// console line still appears.
TEST_F(CoordinatorTest, LostLogDirectoryLosesLinesButNotConsoleOutput) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    fs::remove_all(Log());
    testing::internal::CaptureStdout();
    coordinator.Notify("実行開始...", {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "実行開始...\n");
    EXPECT_FALSE(fs::exists(Log()));
}

// A second coordinator on the same work directory appends to today's file instead of truncating
// it, and the file is readable and writable by its owner only (0600).
TEST_F(CoordinatorTest, LogLinesAppendAcrossCoordinatorsAndFilesAreOwnerOnly) {
    for (int run = 0; run < 2; ++run) {
        CTransferCoordinator coordinator;
        coordinator.SetInstallDir(installDir);
        coordinator.Initialize(workDir);
        coordinator.WriteLog("run " + std::to_string(run));
    }
    const auto lines = Lines(TodaysLog());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(19), "|run 0");
    EXPECT_EQ(lines[1].substr(19), "|run 1");
    struct stat st;
    ASSERT_EQ(stat(Log(LogFileName(std::time(nullptr))).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// CleanUp prints a header, then the data directory, then each regular file whose name starts with
// "KX-", quoted, and removes those files. xKX-2.dat lacks the prefix, and the directory KX-dir is
// not a file, so both stay. KX-a&"b.dat is listed as "KX-a&&&"b.dat".
TEST_F(CoordinatorTest, CleanUpRemovesEveryKxFileAndListsItQuoted) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    const fs::path data = coordinator.DataDir();
    WriteAll(data / "KX-1.dat", "a");
    WriteAll(data / "KX-a&\"b.dat", "b");
    WriteAll(data / "other.dat", "c");
    WriteAll(data / "xKX-2.dat", "d");
    fs::create_directory(data / "KX-dir");

    testing::internal::CaptureStdout();
    coordinator.CleanUp();
    auto lines = Lines(testing::internal::GetCapturedStdout());

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "クリーンナップ実行");
    EXPECT_EQ(lines[1], data.string());
    std::sort(lines.begin() + 2, lines.end()); // directory order is the file system's
    EXPECT_EQ(lines[2], "\"KX-1.dat\"");
    EXPECT_EQ(lines[3], "\"KX-a&&&\"b.dat\"");
    EXPECT_EQ(Names(data), (std::vector<std::string>{"KX-dir", "other.dat", "xKX-2.dat"}));
    EXPECT_NE(TodaysLog().find("|クリーンナップ実行\n"), std::string::npos);
}

// Managers that publish a file, fail after (or before) publishing one, or fail on finding their
// file name already taken.
enum class Outcome { Publish, FailAfterPublish, FailBeforePublish, FailOnTakenName };

// Stands in for either manager type by deriving from it. Members of the dependent base are reached
// through this->, since unqualified names are not looked up in a template's base.
template <class Base> class FakeManager : public Base {
public:
    FakeManager(const std::string& resultDir, const std::string& outputDir, HardwareRecord* record,
                Outcome outcome, std::string fileName, std::vector<std::string>& journal)
        : Base(resultDir, outputDir, record), outcome(outcome), fileName(std::move(fileName)),
          journal(journal) {}
    ~FakeManager() override { journal.push_back("destroyed " + fileName); }
    void Run() override {
        // agentVersion is set by the coordinator before Run; the test expects the value given to
        // SetVersion.
        journal.push_back("run " + fileName + " version " + this->agentVersion);
        if (outcome == Outcome::FailBeforePublish)
            throw std::runtime_error("no space left on device");
        // outputPath is set before the taken-name failure, so the coordinator sees a path to a
        // file this manager never wrote. The earlier file of that name must survive.
        this->outputPath = this->outputDir + "/" + fileName;
        if (outcome == Outcome::FailOnTakenName)
            throw std::runtime_error("file exists");
        WriteAll(this->outputPath, "data");
        if (outcome == Outcome::FailAfterPublish)
            throw 42; // not even a std::exception
    }

private:
    Outcome outcome;
    std::string fileName;
    std::vector<std::string>& journal;
};

class FakeCoordinator : public CTransferCoordinator {
public:
    // The journal collects the runs and destructions of both fake managers so the test can check
    // their order.
    FakeCoordinator(Outcome hw, Outcome sw) : hw(hw), sw(sw) {}
    std::vector<std::string> journal;

protected:
    // The coordinator calls this hook instead of building a real hardware manager; the fake writes
    // into DataDir() with a null record and follows the case's outcome for hardware.
    CHWInfoManager* CreateHardwareManager(const std::string& resultDir) override {
        return new FakeManager<CHWInfoManager>(resultDir, DataDir(), nullptr, hw, "KX-hw.dat",
                                               journal);
    }
    CSWInfoManager* CreateSoftwareManager(const std::string& resultDir) override {
        return new FakeManager<CSWInfoManager>(resultDir, DataDir(), nullptr, sw, "KX-sw.dat",
                                               journal);
    }

private:
    Outcome hw, sw;
};

struct RunCase {
    const char* name;
    Outcome hw, sw;
    std::vector<std::string> console; // after the script's lines
    std::vector<std::string> listed;  // data files handed to the upload
    std::vector<std::string> before;  // data files present before the run
};

// The console starts with 実行開始... and 情報取得完了, followed by the manager lines. A failure prints
// "作成失敗: " plus the exception text. DataFiles lists, in run order, only the files of managers that
// succeeded, each inside DataDir. A failed manager's own file is deleted, while a file that was
// there before is kept. Finish removes the listed files, leaving only the earlier ones, and
// empties DataFiles.
TEST_F(CoordinatorTest, ManagerFailureIsReportedAndTheOtherManagerStillRuns) {
    const RunCase cases[] = {
        {"both publish",
         Outcome::Publish,
         Outcome::Publish,
         {"ハードウェア情報読込み中...", "ハードウェア情報作成完了", "ソフトウェア情報読込み中...",
          "ソフトウェア情報作成完了"},
         {"KX-hw.dat", "KX-sw.dat"},
         {}},
        {"hardware fails",
         Outcome::FailBeforePublish,
         Outcome::Publish,
         {"ハードウェア情報読込み中...", "ハードウェア情報作成失敗: no space left on device",
          "ソフトウェア情報読込み中...", "ソフトウェア情報作成完了"},
         {"KX-sw.dat"},
         {}},
        {"software fails after publishing",
         Outcome::Publish,
         Outcome::FailAfterPublish,
         {"ハードウェア情報読込み中...", "ハードウェア情報作成完了", "ソフトウェア情報読込み中...",
          "ソフトウェア情報作成失敗: unknown error"},
         {"KX-hw.dat"},
         {}},
        {"hardware name already taken",
         Outcome::FailOnTakenName,
         Outcome::Publish,
         {"ハードウェア情報読込み中...", "ハードウェア情報作成失敗: file exists",
          "ソフトウェア情報読込み中...", "ソフトウェア情報作成完了"},
         {"KX-sw.dat"},
         {"KX-hw.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::system::error_code ec;
        // A fresh work directory per case, so the data files of one case do not reach the next.
        fs::remove_all(workDir, ec);
        FakeCoordinator coordinator(c.hw, c.sw);
        coordinator.SetInstallDir(installDir);
        coordinator.Initialize(workDir);
        coordinator.SetVersion("9.8.7.6");
        // A file written here occupies the name the hardware fake will claim, as the taken-name
        // case needs.
        for (const auto& name : c.before)
            WriteAll(fs::path(coordinator.DataDir()) / name, "earlier");

        testing::internal::CaptureStdout();
        coordinator.RunInventory();
        const auto lines = Lines(testing::internal::GetCapturedStdout());

        std::vector<std::string> expected = {"実行開始...", "情報取得完了"};
        expected.insert(expected.end(), c.console.begin(), c.console.end());
        EXPECT_EQ(lines, expected);
        std::vector<std::string> listed;
        for (const auto& path : coordinator.DataFiles()) {
            EXPECT_EQ(fs::path(path).parent_path().string(), coordinator.DataDir());
            listed.push_back(fs::path(path).filename().string());
        }
        EXPECT_EQ(listed, c.listed);
        // A failed manager leaves nothing behind, not even a file it published first, and
        // takes nothing away that was there before it.
        std::vector<std::string> present = c.before;
        present.insert(present.end(), c.listed.begin(), c.listed.end());
        std::sort(present.begin(), present.end());
        EXPECT_EQ(Names(coordinator.DataDir()), present);
        const std::string log = TodaysLog();
        // Every console line of the managers must also appear in the log as a stamped line.
        for (const auto& line : c.console)
            EXPECT_NE(log.find("|" + line + "\n"), std::string::npos) << line;

        coordinator.Finish();
        EXPECT_EQ(Names(coordinator.DataDir()), c.before);
        EXPECT_TRUE(coordinator.DataFiles().empty());
        // Both runs come before either destruction, so both managers still exist until Finish,
        // which destroys them in creation order.
        const std::vector<std::string> journal = {"run KX-hw.dat version 9.8.7.6",
                                                  "run KX-sw.dat version 9.8.7.6",
                                                  "destroyed KX-hw.dat", "destroyed KX-sw.dat"};
        EXPECT_EQ(coordinator.journal, journal);
    }
}

// CleanUp deletes the KX- files that DataFiles still lists. Finish must then cope with files that
// are already gone and still clear the list.
TEST_F(CoordinatorTest, FinishToleratesFilesTheCleanUpAlreadyRemoved) {
    FakeCoordinator coordinator(Outcome::Publish, Outcome::Publish);
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    testing::internal::CaptureStdout();
    coordinator.RunInventory();
    coordinator.CleanUp();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(coordinator.DataFiles().size(), 2u);
    EXPECT_NO_THROW(coordinator.Finish());
    EXPECT_TRUE(coordinator.DataFiles().empty());
}

// A missing data directory makes CleanUp throw runtime_error with "cannot list <dir>: " and the
// system's reason on one line. The capture is ended after the try, so it closes whether or not the
// exception came.
TEST_F(CoordinatorTest, CleanUpOfAVanishedDataDirectoryNamesItInOneLine) {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(installDir);
    coordinator.Initialize(workDir);
    fs::remove_all(coordinator.DataDir());
    testing::internal::CaptureStdout();
    try {
        coordinator.CleanUp();
        ADD_FAILURE() << "no error for a missing data directory";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot list " + coordinator.DataDir() + ": No such file or directory");
    }
    testing::internal::GetCapturedStdout();
}

} // namespace

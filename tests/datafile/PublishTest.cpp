// The run sequence of a manager: temporary file, name, copy into the output directory, and
// the temporary file gone on every path, success or failure.
#include "TestSupport.h"

#include "datafile/BaseInfoManager.h"
#include "datafile/DataFileReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// Points the system temporary directory at a scratch folder for the test's lifetime, so the
// test can see every temporary file a run leaves behind.
class TemporaryDirectoryOverride {
public:
    // hadOld separates an unset TMPDIR from an empty one, so the destructor can put back exactly
    // what was there.
    explicit TemporaryDirectoryOverride(const std::string& path) {
        const char* old = getenv("TMPDIR");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        // boost::filesystem::temp_directory_path reads TMPDIR on POSIX, so the manager's temporary
        // files land in the scratch folder.
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryDirectoryOverride() {
        if (hadOld)
            setenv("TMPDIR", oldValue.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool hadOld = false;
    std::string oldValue;
};

// `model`: '%' stands for a lowercase hexadecimal digit, '#' for a decimal digit, anything
// else for itself.
bool MatchesModel(const std::string& text, const std::string& model) {
    // Since the lengths must be equal, each model character matches exactly one character of text;
    // "%%%%" matches "3fa0" but not "3FA0", because uppercase hex fails.
    if (text.size() != model.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (model[i] == '%'   ? !(digit || (c >= 'a' && c <= 'f'))
            : model[i] == '#' ? !digit
                              : c != model[i])
            return false;
    }
    return true;
}

class FakeManager : public CBaseInfoManager {
public:
    FakeManager(const std::string& outputDir, int kind)
        : CBaseInfoManager("/nonexistent/result", outputDir, nullptr), kind(kind) {}

    void Collect() override { ++collectCalls; }
    // The file is written and closed before the simulated failure, so the base class is left with
    // a real temporary file that it must remove.
    void WriteDataFile(const std::string& path) override {
        writtenPath = path;
        std::ofstream out(path, std::ios::binary);
        out << content;
        out.close();
        if (failWrite)
            throw std::runtime_error("simulated write failure");
    }
    int FileKind() const override { return kind; }
    // An empty fixedName falls back to the base class's stamped name, and a set one forces a clash
    // with an existing file.
    std::string MakeFileName() override {
        return fixedName.empty() ? CBaseInfoManager::MakeFileName() : fixedName;
    }

    int kind;
    int collectCalls = 0;
    bool failWrite = false;
    std::string content = "data file content";
    std::string fixedName;
    std::string writtenPath;
};

class Publish : public ::testing::Test {
protected:
    kxtest::ScratchDir temporary;
    kxtest::ScratchDir output;
    // Members are destroyed in reverse order, so TMPDIR is restored before the two scratch folders
    // are removed.
    TemporaryDirectoryOverride override{temporary.path};
};

TEST_F(Publish, RunWritesNamesAndPublishes) {
    // Kinds 12 and 1 should appear as two zero-padded digits, giving KX-0-12 and KX-0-01.
    for (int kind : {12, 1}) {
        FakeManager manager(output.path, kind);
        // The output path stays empty until Run has named the file.
        EXPECT_EQ(manager.GetOutputPath(), "");
        manager.Run();
        EXPECT_EQ(manager.collectCalls, 1);

        const fs::path temporaryPath(manager.writtenPath);
        EXPECT_EQ(temporaryPath.parent_path().string(), temporary.path);
        EXPECT_TRUE(MatchesModel(temporaryPath.filename().string(), "%%%%-%%%%-%%%%-%%%%"))
            << temporaryPath;

        const fs::path published(manager.GetOutputPath());
        EXPECT_EQ(published.parent_path().string(), output.path);
        const std::string expectedPrefix = kind == 12 ? "KX-0-12" : "KX-0-01";
        // Seven prefix characters, fourteen stamp digits and ".dat" make 25 characters, the length
        // checked in FileNameStampFollowsLocalTime.
        EXPECT_TRUE(
            MatchesModel(published.filename().string(), expectedPrefix + "##############.dat"))
            << published;
        EXPECT_EQ(manager.GetOutputPath(), output.path + "/" + published.filename().string());
        EXPECT_EQ(kxtest::ReadFile(published.string()), manager.content);
        EXPECT_EQ(temporary.EntryCount(), 0u) << "temporary file left behind";
    }
    // Two runs leave two files, which shows that the kind part of the name keeps them apart.
    EXPECT_EQ(output.EntryCount(), 2u);
}

// The 14 stamp digits at offset 7 are parsed as if they were UTC; under POSIX "JST-9" the stamp is
// nine hours ahead, a difference of 32400 s, with 2 s allowed for the clock ticking between calls.
TEST_F(Publish, FileNameStampFollowsLocalTime) {
    FakeManager manager(output.path, 12);
    const char* oldTz = getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    auto stampSeconds = [&](const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
        const std::string name = manager.MakeFileName();
        EXPECT_EQ(name.size(), 25u) << name;
        struct tm parsed = {};
        strptime(name.substr(7, 14).c_str(), "%Y%m%d%H%M%S", &parsed);
        return static_cast<long long>(timegm(&parsed));
    };
    const long long utc = stampSeconds("UTC0");
    const long long tokyo = stampSeconds("JST-9");
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset after restoring TZ makes later tests see the original zone again.
    tzset();
    EXPECT_NEAR(static_cast<double>(tokyo - utc), 9 * 3600.0, 2.0);
}

TEST_F(Publish, ExistingFileOfTheSameNameIsKept) {
    const std::string name = "KX-0-1220260101000000.dat";
    kxtest::WriteFile(output.File(name), "earlier run");
    FakeManager manager(output.path, 12);
    manager.fixedName = name;
    EXPECT_THROW(manager.Run(), fs::filesystem_error);
    // The path is set before the copy fails, so naming comes before publishing, and the earlier
    // file is not overwritten.
    EXPECT_EQ(manager.GetOutputPath(), output.File(name));
    EXPECT_EQ(kxtest::ReadFile(output.File(name)), "earlier run");
    EXPECT_EQ(temporary.EntryCount(), 0u) << "temporary file left behind";
}

TEST_F(Publish, MissingOutputDirectory) {
    FakeManager manager(output.File("no-such-dir"), 1);
    EXPECT_THROW(manager.Run(), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(output.File("no-such-dir")));
    EXPECT_EQ(temporary.EntryCount(), 0u) << "temporary file left behind";
}

TEST_F(Publish, FailedWriteLeavesNothing) {
    FakeManager manager(output.path, 1);
    manager.failWrite = true;
    EXPECT_THROW(manager.Run(), std::runtime_error);
    // An empty path after a failed write shows that naming happens only after a successful write.
    EXPECT_EQ(manager.GetOutputPath(), "") << "nothing was named";
    EXPECT_EQ(output.EntryCount(), 0u);
    EXPECT_EQ(temporary.EntryCount(), 0u) << "temporary file left behind";
}

// Runs `body` in a child process with its own mount namespace and a small tmpfs of `size`
// mounted on `mountPoint`. Returns false (the test then skips) when that is not possible here.
bool RunWithSmallFilesystem(const std::string& mountPoint, const char* size,
                            const std::function<int()>& body, int& exitCode) {
    // Status 77 is reserved for "setup not possible", so a body must never return 77 itself.
    const int kCannot = 77;
    if (geteuid() != 0)
        return false;
    // Forking before unshare leaves the test process in its own mount namespace; the tmpfs hides
    // the scratch folder only inside the child.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // A recursive MS_PRIVATE on / keeps the child's mount from propagating back to the
        // parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kCannot);
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(kCannot);
        // _exit skips exit handlers and stdio flushing, so output buffered in the parent is not
        // written a second time by the child.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot)
        return false;
    // An uncaught exception in the body aborts the child, which then reports the 99 code.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 99; // 99: the child crashed
    return true;
}

std::vector<SoftwareEntry> ManyEntries() {
    std::vector<SoftwareEntry> list;
    for (int i = 0; i < 2000; ++i)
        list.push_back({1700000000 + i, "package-name-" + std::to_string(i), "",
                        "1.0." + std::to_string(i), "", 0});
    return list;
}

class FilledSWManager : public kxtest::TestSWManager {
public:
    using kxtest::TestSWManager::TestSWManager;
    // Collect fills the list, so Run writes 2000 entries regardless of what the record holds.
    void Collect() override { software = ManyEntries(); }
};

// Codes returned by the child of the disk-full cases.
enum { kOk = 0, kNoError = 1, kTemporaryLeft = 2, kOutputLeft = 3 };

TEST_F(Publish, DiskFullLeavesNothingBehind) {
    // About 60 KB of data file against 16 KB of space: first where the temporary file is
    // written, then where it is published.
    for (const std::string* full : {&temporary.path, &output.path}) {
        // The paths are compared by address to tell which of the two directories is mounted small
        // in this pass.
        const bool fullTemporary = full == &temporary.path;
        int code = 0;
        const bool ran = RunWithSmallFilesystem(
            *full, "16k",
            [&]() {
                HardwareRecord record;
                FilledSWManager manager(&record, output.path);
                try {
                    manager.Run();
                    return int(kNoError);
                } catch (const fs::filesystem_error&) {
                }
                // The temporary folder is checked first, so when both folders hold files the code
                // reports kTemporaryLeft.
                if (temporary.EntryCount() != 0)
                    return int(kTemporaryLeft);
                if (output.EntryCount() != 0)
                    return int(kOutputLeft);
                return int(kOk);
            },
            code);
        // GTEST_SKIP returns from the whole test, so if the first pass cannot run the second one
        // is not tried.
        if (!ran)
            GTEST_SKIP() << "needs root and a private mount namespace";
        EXPECT_EQ(code, kOk) << (fullTemporary ? "full temporary directory"
                                               : "full output directory")
                             << " (1: no error, 2: temporary file left, 3: partial file published)";
    }
}

TEST_F(Publish, PublishesAcrossFileSystems) {
    // A tmpfs /tmp beside a disk-backed data directory is the common case.
    int code = 0;
    // Only the temporary folder gets the tmpfs, so the output stays on the original file system;
    // publishing must therefore cross file systems, where rename(2) fails with EXDEV.
    const bool ran = RunWithSmallFilesystem(
        temporary.path, "1m",
        [&]() {
            HardwareRecord record;
            FilledSWManager manager(&record, output.path);
            try {
                manager.Run();
            } catch (const std::exception& error) {
                fprintf(stderr, "%s\n", error.what());
                return 1;
            }
            if (temporary.EntryCount() != 0)
                return 2;
            // Decoding the published file and counting 2000 software items shows that the copy was
            // complete.
            const DumpValue decoded = DecodeDataFile(kxtest::ReadFile(manager.GetOutputPath()));
            return decoded["body"]["software"].items.size() == 2000 ? 0 : 3;
        },
        code);
    if (!ran)
        GTEST_SKIP() << "needs root and a private mount namespace";
    EXPECT_EQ(code, 0) << "1: run failed, 2: temporary file left, 3: published file differs";
}

} // namespace

// What the packages and `cmake --install` put beside the programs: the tmpfiles entry applied by
// the real systemd-tmpfiles to a scratch root, the install layout, the manual pages and the shell
// scripts. The packages themselves are tested by run.sh in this folder.
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string kSource = KX_SOURCE_DIR;
const std::string kTmpfilesEntry = kSource + "/packaging/kxinventory-tmpfiles.conf";

// True when the shell finds the command by name; "command -v" exits zero only then, and its output
// is discarded so test logs stay clean.
bool Have(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output and error of a shell command, and its exit status.
std::pair<int, std::string> Capture(const std::string& command) {
    std::string text;
    // Appending 2>&1 sends standard error into the same pipe, so the returned text holds both
    // streams in the order the command wrote them.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // A status of -1 marks that the command never ran, since WEXITSTATUS never yields -1.
    if (pipe == nullptr)
        return {-1, "popen failed"};
    char buffer[4096];
    size_t n;
    // Reads until end of file, so the text is complete only once the command has closed its
    // output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal reports -1 rather than an exit code, so callers that compare
    // against 0 count it as a failure.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A fresh directory under the system temp directory, created on construction and removed with all
// its contents on destruction.
struct ScratchDir {
    // Each % is replaced by a random hex digit, so parallel runs get separate directories.
    fs::path path = fs::temp_directory_path() / fs::unique_path("kx-packaging-%%%%%%%%");
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() {
        // The error-code overload keeps the destructor from throwing if removal fails.
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Describes a path as "uid mode type", for example "0 0700 dir" for a root-owned private
// directory.
std::string OwnerModeType(const fs::path& path) {
    // lstat rather than stat, so a symlink is described itself and not its target;
    // NeverFollowsALinkAtThePath depends on this.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    char text[64];
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    std::snprintf(text, sizeof text, "%u %04o %s", static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777),
                  S_ISDIR(st.st_mode)   ? "dir"
                  : S_ISLNK(st.st_mode) ? "link"
                                        : "other");
    return text;
}

// A scratch root with /var/tmp as on a real system, and the entry applied as at boot.
class TmpfilesEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (the entry hands the directory to root)";
        if (!Have("systemd-tmpfiles"))
            GTEST_SKIP() << "systemd-tmpfiles not installed";
        fs::create_directories(varTmp);
        // chmod after creation because create_directories is subject to the umask; 01777 gives the
        // sticky, world-writable /var/tmp the entry works under.
        chmod(varTmp.c_str(), 01777);
    }
    std::pair<int, std::string> Apply() {
        // --root makes systemd-tmpfiles treat the scratch directory as /, so the entry's paths
        // land inside it.
        return Capture("systemd-tmpfiles --create --root='" + root.path.string() + "' '" +
                       kTmpfilesEntry + "'");
    }
    // root must stay declared before varTmp and work, because members initialise in declaration
    // order and both paths are built from root.path.
    ScratchDir root;
    fs::path varTmp = root.path / "var/tmp";
    fs::path work = varTmp / "kxinventory";
};

TEST_F(TmpfilesEntry, LeavesTheWorkTreeRootsAndPrivateWhoeverHeldThePath) {
    struct Case {
        const char* before;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"absent", 0, 0},
        {"another user's world-writable directory", 1000, 0777},
        {"root's open directory", 0, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // Clears whatever the previous case left, so each case starts from only its own setup.
        fs::remove_all(work);
        // A mode of 0 marks the absent case, where nothing is created.
        if (c.mode != 0) {
            ASSERT_EQ(mkdir(work.c_str(), c.mode), 0);
            ASSERT_EQ(chown(work.c_str(), c.owner, c.owner), 0);
            // chmod is repeated because mkdir's mode is reduced by the umask, so 0777 would not
            // otherwise be world-writable.
            ASSERT_EQ(chmod(work.c_str(), c.mode), 0);
            // A log directory already owned by the previous holder checks that existing
            // subdirectories are taken over too.
            ASSERT_EQ(mkdir((work / "log").c_str(), 0777), 0);
            ASSERT_EQ(chown((work / "log").c_str(), c.owner, c.owner), 0);
        }
        const auto [status, output] = Apply();
        EXPECT_EQ(status, 0) << output;
        // The empty name checks the work directory itself.
        for (const char* sub : {"", "log", "data", "result"})
            EXPECT_EQ(OwnerModeType(work / sub), "0 0700 dir") << sub;
    }
}

TEST_F(TmpfilesEntry, NeverFollowsALinkAtThePath) {
    const fs::path elsewhere = root.path / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(chown(elsewhere.c_str(), 1000, 1000), 0);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    // The work path becomes a link to another user's open directory.
    fs::create_symlink(elsewhere, work);
    Apply(); // refuses the entry; what matters is what it left
    // A link's own mode reads 0777 on Linux, so this shows the link was left as it was.
    EXPECT_EQ(OwnerModeType(work), "0 0777 link");
    EXPECT_EQ(OwnerModeType(elsewhere), "1000 0777 dir");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(Install, PutsProgramsUnitsTmpfilesEntryAndManualPagesInPlace) {
    ScratchDir destdir;
    // DESTDIR redirects every installed file into the scratch directory, so the real system is
    // untouched.
    const auto [status, output] =
        Capture("DESTDIR='" + destdir.path.string() + "' '" + KX_CMAKE_COMMAND + "' --install '" +
                KX_BINARY_DIR + "' --prefix /usr/local");
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> expected = {
        "sbin/kxinventory",
        "bin/kxdump",
        "share/kxinventory/linuxinventory.sh",
        "share/kxinventory/config.ini.example",
        "lib/systemd/system/kxinventory.service",
        "lib/systemd/system/kxinventory.timer",
        "lib/tmpfiles.d/kxinventory.conf",
        "share/man/man8/kxinventory.8",
    };
    // The kxdump page is expected only when the source tree has one.
    if (fs::exists(kSource + "/packaging/man/kxdump.1"))
        expected.push_back("share/man/man1/kxdump.1");
    for (const std::string& file : expected)
        EXPECT_TRUE(fs::is_regular_file(destdir.path / "usr/local" / file)) << file;
}

// Lists the direct entries of a source directory, not recursing; an empty extension keeps every
// entry, and a non-empty one must include its leading dot.
std::vector<fs::path> Files(const std::string& dir, const std::string& extension) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(kSource + "/" + dir))
        if (extension.empty() || entry.path().extension() == extension)
            files.push_back(entry.path());
    return files;
}

TEST(ManPages, RenderWithoutWarnings) {
    if (!Have("groff"))
        GTEST_SKIP() << "groff not installed";
    const std::vector<fs::path> pages = Files("packaging/man", "");
    ASSERT_FALSE(pages.empty());
    for (const fs::path& page : pages) {
        // -ww turns on all warnings and -z discards the rendering, so any captured text is a
        // diagnostic and fails the test.
        const auto [status, output] = Capture("groff -man -ww -z '" + page.string() + "'");
        EXPECT_EQ(status, 0) << page;
        EXPECT_EQ(output, "") << page;
    }
}

bool IsShellScript(const fs::path& file) {
    std::ifstream in(file.string());
    std::string first;
    std::getline(in, first);
    // Counts a file as a shell script when its first line starts with #! and contains "sh", for
    // example "#!/bin/sh" or "#!/usr/bin/env bash".
    return first.rfind("#!", 0) == 0 && first.find("sh") != std::string::npos;
}

TEST(ShellScripts, PassShellcheck) {
    if (!Have("shellcheck"))
        GTEST_SKIP() << "shellcheck not installed";
    // .ci/run is always checked.
    std::vector<fs::path> scripts = {kSource + "/.ci/run"};
    for (const char* dir : {"tools", "bench", "packaging", "tests/package"})
        for (const fs::path& file : Files(dir, ""))
            if (IsShellScript(file))
                scripts.push_back(file);
    for (const fs::path& script : scripts) {
        const auto [status, output] =
            Capture("cd '" + script.parent_path().string() + "' && shellcheck -x -S warning '" +
                    script.filename().string() + "'");
        EXPECT_EQ(status, 0) << script << "\n" << output;
    }
}

} // namespace

// The shipped collection script run by hand as root, as the troubleshooting advice has admins
// do, inside a private mount namespace with its real result directory
// "/var/tmp/kxinventory/result". Other users can write to /var/tmp, so the script must never
// write or clear through anything they planted there.
#include "AgentHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kxtest::AgentHarness;
using kxtest::AgentRunResult;
using kxtest::SplitLines;

const uid_t kUser = 65534;
const char* const kScript = "/usr/local/share/kxinventory/linuxinventory.sh";
// Only the quick part that writes "cpu" and "mem".
const std::string kRunByHand = std::string("KX_PARTS=devices ") + kScript;

void MakeDir(const std::string& path, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

void Link(const std::string& target, const std::string& path, uid_t owner = 0) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

// Members are public: the cases below prepare the tree through a reference to the fixture.
class CollectionScriptTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!AgentHarness::Unavailable().empty())
            GTEST_SKIP() << "end-to-end run unavailable: " << AgentHarness::Unavailable();
        agent.reset(new AgentHarness());
        agent->WriteInstallFile("linuxinventory.sh",
                                kxtest::ReadWholeFile(KX_SOURCE_DIR "/packaging/linuxinventory.sh"),
                                0755);
        // Stands for /etc/shadow: root's secret, which a user's link points at. It lies outside
        // the bound directories, so the namespace sees it under the same path.
        secret = agent->VarTmpDir() + "/../shadow";
        FILE* file = std::fopen(secret.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("root:$6$secret-hash:19000::::::\n", file);
        std::fclose(file);
        ASSERT_EQ(chmod(secret.c_str(), 0640), 0);
        // A folder of the user's own, and the result directory's host path.
        userDir = agent->VarTmpDir() + "/mine";
        work = agent->WorkDir();
        result = work + "/result";
    }

    // The user's folder, with links named like result files pointing at the secret.
    void PlantLinks(const std::string& dir) {
        for (const char* name : {"cpu", "mem", "physical_disk"})
            Link(secret, dir + "/" + name, kUser);
    }

    std::unique_ptr<AgentHarness> agent;
    std::string secret, userDir, work, result;
};

TEST_F(CollectionScriptTest, RefusesAResultDirectoryOthersCouldHaveChanged) {
    struct Case {
        const char* name;
        std::function<void(CollectionScriptTest&)> prepare;
        const char* reason; // in the one line on standard error
    } cases[] = {
        // The reproduction: the user took the work directory and made "result" a link to a
        // folder of theirs holding links to root's secret.
        {"result links to a folder of the user's",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0755, kUser);
             MakeDir(t.userDir, 0755, kUser);
             t.PlantLinks(t.userDir);
             Link(t.userDir, t.result, kUser);
         },
         "/var/tmp/kxinventory is owned by another user (uid 65534)"},
        {"result is a link in root's own work directory",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0700);
             MakeDir(t.userDir, 0755, kUser);
             t.PlantLinks(t.userDir);
             Link(t.userDir, t.result);
         },
         "/var/tmp/kxinventory/result is a symbolic link"},
        {"result owned by the user",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0700);
             MakeDir(t.result, 0755, kUser);
             t.PlantLinks(t.result);
         },
         "/var/tmp/kxinventory/result is owned by another user (uid 65534)"},
        {"result writable by others",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0700);
             MakeDir(t.result, 0777);
             t.PlantLinks(t.result);
         },
         "/var/tmp/kxinventory/result is writable by group or others"},
        // Sticky keeps others from renaming what is ours, but in the result directory and its
        // parent they could still plant files of their own.
        {"result writable by others, sticky",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0700);
             MakeDir(t.result, 01777);
             t.PlantLinks(t.result);
         },
         "/var/tmp/kxinventory/result is writable by group or others"},
        {"work directory writable by others, sticky",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 01777);
             MakeDir(t.result, 0700);
         },
         "/var/tmp/kxinventory is writable by group or others"},
        {"work directory writable by its group",
         [](CollectionScriptTest& t) {
             MakeDir(t.work, 0770);
             MakeDir(t.result, 0700);
         },
         "/var/tmp/kxinventory is writable by group or others"},
        {"work directory is a link to the user's folder",
         [](CollectionScriptTest& t) {
             MakeDir(t.userDir, 0755, kUser);
             MakeDir(t.userDir + "/result", 0700, kUser);
             t.PlantLinks(t.userDir + "/result");
             Link(t.userDir, t.work, kUser);
         },
         "/var/tmp/kxinventory is a symbolic link"},
        {"work directory is a file",
         [](CollectionScriptTest& t) {
             FILE* file = std::fopen(t.work.c_str(), "w");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         },
         "/var/tmp/kxinventory is not a directory"},
        {"/var/tmp writable by everyone but not sticky",
         [](CollectionScriptTest& t) {
             ASSERT_EQ(chmod(t.agent->VarTmpDir().c_str(), 0777), 0);
             MakeDir(t.work, 0700);
             MakeDir(t.result, 0700);
         },
         "/var/tmp is writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // a fresh harness for each case
        if (HasFatalFailure())
            return;
        c.prepare(*this);
        if (HasFatalFailure())
            return;
        const std::string before = kxtest::SnapshotTree(agent->VarTmpDir());
        const std::string secretBefore = kxtest::SnapshotTree(secret);

        const AgentRunResult run = agent->RunCommand(kRunByHand);
        EXPECT_EQ(run.status, 1) << run.err;
        const auto lines = SplitLines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0], std::string("linuxinventory.sh: refusing result directory "
                                        "/var/tmp/kxinventory/result: ") +
                                c.reason);
        EXPECT_EQ(kxtest::SnapshotTree(secret), secretBefore);
        EXPECT_EQ(kxtest::SnapshotTree(agent->VarTmpDir()), before);
    }
}

TEST_F(CollectionScriptTest, CreatesAPrivateTreeAndWritesOwnerOnlyFiles) {
    // Whatever umask the admin's shell has.
    const AgentRunResult run = agent->RunCommand("umask 022; " + kRunByHand);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& dir : {work, result}) {
        struct stat st;
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    for (const char* name : {"cpu", "mem"}) {
        struct stat st;
        const std::string path = result + "/" + name;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
    EXPECT_NE(kxtest::ReadWholeFile(result + "/mem").find("MemTotal:"), std::string::npos);
}

// Links left in a safe result directory (by root itself, or from before it was safe) are
// removed, never followed, and the files are written anew.
TEST_F(CollectionScriptTest, ClearsLinksWithoutFollowingThem) {
    MakeDir(work, 0700);
    MakeDir(result, 0700);
    MakeDir(userDir, 0755, kUser);
    PlantLinks(result);
    Link(userDir, result + "/nic_gone0");
    MakeDir(result + "/stale", 0700);
    Link(secret, result + "/stale/inner");
    const std::string secretBefore = kxtest::SnapshotTree(secret);
    const std::string userBefore = kxtest::SnapshotTree(userDir);

    const AgentRunResult run = agent->RunCommand(kRunByHand);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(kxtest::SnapshotTree(secret), secretBefore);
    EXPECT_EQ(kxtest::SnapshotTree(userDir), userBefore);
    struct stat st;
    EXPECT_NE(lstat((result + "/nic_gone0").c_str(), &st), 0);
    EXPECT_NE(lstat((result + "/stale").c_str(), &st), 0);
    ASSERT_EQ(lstat((result + "/cpu").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace

// The real agent, run end to end inside a private mount namespace.
#include "AgentHarness.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kxtest::AgentHarness;
using kxtest::AgentRunResult;
using kxtest::SplitLines;

const std::vector<std::string> kRunMessages = {
    "実行開始...",
    "情報取得完了",
    "ハードウェア情報読込み中...",
    "ハードウェア情報作成完了",
    "ソフトウェア情報読込み中...",
    "ソフトウェア情報作成完了",
};

// Position of each expected line in `lines`, searching forward; fails naming the first line
// that is missing or out of order.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected,
                   const std::string& all) {
    size_t next = 0;
    for (const auto& want : expected) {
        while (next < lines.size() && lines[next] != want)
            ++next;
        ASSERT_LT(next, lines.size()) << "missing or out of order: [" << want << "] in\n" << all;
        ++next;
    }
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AgentRunTest, FirstRunOnEmptyMachineCreatesPrivateTreeAndLogsEveryStep) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript("echo script-ran\n"
                      "echo host1 > /var/tmp/kxinventory/result/hostname\n");
    const AgentRunResult run = agent.Run();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;

    const auto lines = SplitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "start");
    EXPECT_EQ(lines.back(), "end");
    std::vector<std::string> expected = {"start", kRunMessages[0], "script-ran"};
    expected.insert(expected.end(), kRunMessages.begin() + 1, kRunMessages.end());
    expected.push_back("end");
    ExpectInOrder(lines, expected, run.out);

    // The script ran inside the namespace and wrote into the agent's own result directory.
    EXPECT_EQ(agent.ReadWorkFile("result/hostname"), "host1\n");

    for (const std::string dir : {"", "/log", "/data", "/result"}) {
        const std::string path = agent.WorkDir() + dir;
        EXPECT_EQ(ModeOf(path), 0700u) << path;
    }

    const auto logs = agent.ListWork("log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(std::regex_match(logs[0], std::regex("kxinv_[0-9]{8}\\.log"))) << logs[0];
    EXPECT_EQ(ModeOf(agent.WorkDir() + "/log/" + logs[0]), 0600u);
    // The script's output files inherit the agent's owner-only file mode too.
    EXPECT_EQ(ModeOf(agent.WorkDir() + "/result/hostname"), 0600u);

    const std::regex stamped("([0-9]{4})/([0-9]{2})/([0-9]{2}) [0-9]{2}:[0-9]{2}:[0-9]{2}\\|(.*)");
    std::vector<std::string> logged;
    for (const auto& line : SplitLines(agent.LogText())) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, stamped)) << "unstamped log line: " << line;
        // The file is named after the day its lines show.
        EXPECT_EQ("kxinv_" + match[1].str() + match[2].str() + match[3].str() + ".log", logs[0]);
        logged.push_back(match[4]);
    }
    ExpectInOrder(logged, kRunMessages, agent.LogText());
}

TEST(AgentRunTest, RunGoesOnWithoutAUsableScript) {
    KX_REQUIRE_AGENT_HARNESS();
    struct Case {
        const char* name;
        std::function<void(AgentHarness&)> install;
    } cases[] = {
        {"missing", [](AgentHarness&) {}},
        {"not executable",
         [](AgentHarness& a) { a.WriteScript("touch /var/tmp/kxinventory/result/ran\n", false); }},
        {"fails", [](AgentHarness& a) { a.WriteScript("exit 3\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentHarness agent;
        c.install(agent);
        const AgentRunResult run = agent.Run();
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected = {"start"};
        expected.insert(expected.end(), kRunMessages.begin(), kRunMessages.end());
        expected.push_back("end");
        ExpectInOrder(SplitLines(run.out), expected, run.out);
        EXPECT_TRUE(agent.ListWork("result").empty());
    }
}

TEST(AgentRunTest, CleanUpRemovesEveryKxFileAndListsItQuoted) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript("true\n");
    agent.CreateWorkDirs();
    agent.WriteWorkFile("data/KX-0-0120250101000000.dat", "old");
    agent.WriteWorkFile("data/KX-we\"ird&.dat", "odd");
    agent.WriteWorkFile("data/notes.txt", "keep");
    agent.WriteWorkFile("data/KX-dir/inner.dat", "keep");
    agent.WriteWorkFile("data/kx-lower.dat", "keep");
    // 31 dated logs from earlier runs: the oldest goes, today's file comes on top.
    for (int day = 1; day <= 31; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "log/kxinv_202001%02d.log", day);
        agent.WriteWorkFile(name, "old\n");
    }

    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = SplitLines(run.out);
    ExpectInOrder(lines,
                  {"ソフトウェア情報作成完了", "クリーンナップ実行", "/var/tmp/kxinventory/data"},
                  run.out);
    // Listing order follows the directory, so only membership is checked.
    for (const std::string quoted : {"\"KX-0-0120250101000000.dat\"", "\"KX-we&\"ird&&.dat\""})
        EXPECT_NE(std::find(lines.begin(), lines.end(), quoted), lines.end())
            << quoted << " not listed in\n"
            << run.out;
    EXPECT_EQ(agent.ListWork("data"),
              (std::vector<std::string>{"KX-dir", "kx-lower.dat", "notes.txt"}));
    EXPECT_EQ(agent.ReadWorkFile("data/KX-dir/inner.dat"), "keep");

    const auto logs = agent.ListWork("log");
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "kxinv_20200101.log"), 0);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "kxinv_20200131.log"), 1);
    EXPECT_EQ(logs.size(), 31u); // 30 kept plus today's
    EXPECT_NE(agent.LogText().find("|クリーンナップ実行\n"), std::string::npos);
}

// Where a moved entry went, from the one line on standard error: empty when the line is not
// "kxinventory: moved unsafe PATH aside to PATH.unsafe-YYYYMMDDhhmmss-XXXXXXXX (REASON)".
std::string MovedTo(const std::string& line, const std::string& path, const std::string& reason) {
    std::smatch match;
    const std::regex moved("kxinventory: moved unsafe " + path + " aside to (" + path +
                           "\\.unsafe-[0-9]{14}-[0-9a-f]{8}) \\((.*)\\)");
    if (!std::regex_match(line, match, moved) || match[2].str().find(reason) == std::string::npos)
        return std::string();
    return match[1];
}

// Any user can create /var/tmp/kxinventory before the agent does (or plant something inside a
// tree that was once open to them). The agent moves such an entry aside unchanged, says where,
// and runs normally in a private tree of its own.
TEST(AgentRunTest, MovesUnsafeEntriesAsideAndRunsNormally) {
    KX_REQUIRE_AGENT_HARNESS();
    struct Case {
        const char* name;
        std::function<void(AgentHarness&)> prepare;
        const char* badPath; // as the agent sees it
        const char* reason;
    } cases[] = {
        {"work dir is a symbolic link",
         [](AgentHarness& a) {
             ASSERT_EQ(mkdir((a.VarTmpDir() + "/elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(symlink("elsewhere", a.WorkDir().c_str()), 0);
         },
         "/var/tmp/kxinventory", "symbolic link"},
        {"work dir is a file",
         [](AgentHarness& a) {
             int fd = open(a.WorkDir().c_str(), O_CREAT | O_WRONLY, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(write(fd, "mine", 4), 4);
             close(fd);
         },
         "/var/tmp/kxinventory", "not a directory"},
        {"work dir owned by another user",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             a.WriteWorkFile("result/hostname", "theirs\n");
             ASSERT_EQ(chown(a.WorkDir().c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(a.WorkDir().c_str(), 0755), 0);
         },
         "/var/tmp/kxinventory", "another user"},
        {"work dir writable by others",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(chmod(a.WorkDir().c_str(), 0777), 0);
         },
         "/var/tmp/kxinventory", "writable by group or others"},
        {"work dir writable by its group",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(chmod(a.WorkDir().c_str(), 0770), 0);
         },
         "/var/tmp/kxinventory", "writable by group or others"},
        {"log dir is a symbolic link",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(mkdir((a.VarTmpDir() + "/elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(rmdir((a.WorkDir() + "/log").c_str()), 0);
             ASSERT_EQ(symlink("../elsewhere", (a.WorkDir() + "/log").c_str()), 0);
         },
         "/var/tmp/kxinventory/log", "symbolic link"},
        {"data dir is a file",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(rmdir((a.WorkDir() + "/data").c_str()), 0);
             a.WriteWorkFile("data", "not a dir");
         },
         "/var/tmp/kxinventory/data", "not a directory"},
        {"result dir owned by another user",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(chown((a.WorkDir() + "/result").c_str(), 65534, 65534), 0);
         },
         "/var/tmp/kxinventory/result", "another user"},
        {"result dir group-writable",
         [](AgentHarness& a) {
             a.CreateWorkDirs();
             ASSERT_EQ(chmod((a.WorkDir() + "/result").c_str(), 0720), 0);
         },
         "/var/tmp/kxinventory/result", "writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentHarness agent;
        agent.WriteScript("echo host1 > /var/tmp/kxinventory/result/hostname\n");
        c.prepare(agent);
        if (HasFatalFailure())
            return;
        // 31 old logs in whatever a log directory there is (one behind a link too): a moved or
        // followed log directory must never be pruned.
        struct stat st;
        if (stat((agent.WorkDir() + "/log").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (int day = 1; day <= 31; ++day)
                agent.WriteWorkFile("log/kxinv_2020" + std::to_string(1001 + day) + ".log", "x");
        // Host path of the unsafe entry, and everything it holds or points at.
        const std::string hostPath =
            agent.VarTmpDir() + std::string(c.badPath).substr(std::strlen("/var/tmp"));
        const std::string before = kxtest::SnapshotTree(hostPath);
        const std::string elsewhere = kxtest::SnapshotTree(agent.VarTmpDir() + "/elsewhere");

        const AgentRunResult run = agent.Run();
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> expected = {"start"};
        expected.insert(expected.end(), kRunMessages.begin(), kRunMessages.end());
        expected.insert(expected.end(), {"UPDATE_PROGRESS", "クリーンナップ実行", "end"});
        ExpectInOrder(SplitLines(run.out), expected, run.out);

        const auto errLines = SplitLines(run.err);
        ASSERT_EQ(errLines.size(), 1u) << run.err;
        const std::string moved = MovedTo(errLines[0], c.badPath, c.reason);
        ASSERT_FALSE(moved.empty()) << errLines[0];
        EXPECT_NE(agent.LogText().find("|警告: " + errLines[0].substr(13) + "\n"),
                  std::string::npos)
            << agent.LogText();

        // Moved as it was, link or not, with all it held; nothing it points at was touched.
        const std::string movedHost = agent.VarTmpDir() + moved.substr(std::strlen("/var/tmp"));
        EXPECT_EQ(kxtest::SnapshotTree(movedHost), before);
        EXPECT_EQ(kxtest::SnapshotTree(agent.VarTmpDir() + "/elsewhere"), elsewhere);
        // In its place a private tree, in which the run worked.
        for (const std::string dir : {"", "/log", "/data", "/result"}) {
            const std::string path = agent.WorkDir() + dir;
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
            EXPECT_EQ(st.st_uid, 0u) << path;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
        }
        EXPECT_EQ(agent.ReadWorkFile("result/hostname"), "host1\n");
        EXPECT_NE(agent.LogText().find("|ソフトウェア情報作成完了\n"), std::string::npos);

        // The next run finds its own tree and moves nothing.
        const AgentRunResult again = agent.Run();
        EXPECT_EQ(again.err, "");
    }
}

// A work directory that cannot be moved (here a mount point) is refused as before: one line
// on standard error, nothing touched.
TEST(AgentRunTest, RefusesAnUnsafeWorkDirectoryThatCannotBeMoved) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript("touch /var/tmp/script-ran\n");
    agent.CreateWorkDirs();
    ASSERT_EQ(chown(agent.WorkDir().c_str(), 65534, 65534), 0);
    agent.AddBind(agent.WorkDir(), "/var/tmp/kxinventory");
    const std::string before = kxtest::SnapshotTree(agent.VarTmpDir());

    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "start\nend\n");
    const auto errLines = SplitLines(run.err);
    ASSERT_EQ(errLines.size(), 1u) << run.err;
    EXPECT_NE(errLines[0].find("refusing to use /var/tmp/kxinventory: it is owned by another "
                               "user (uid 65534); cannot move it aside: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(kxtest::SnapshotTree(agent.VarTmpDir()), before);
}

// The moment a user could take the path (before the first run, or after an admin deleted the
// tree): the run still logs and sends.
TEST(AgentRunTest, WorkDirectoryTakenByAUserStillGivesAnUpload) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    AgentHarness agent;
    agent.WriteScript("true\n");
    agent.WriteConfig("<kxinventory><Config><Server>127.0.0.1</Server><Port>" +
                      std::to_string(server.Port()) + "</Port></Config></kxinventory>");
    ASSERT_EQ(mkdir(agent.WorkDir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(agent.WorkDir().c_str(), 0777), 0);
    ASSERT_EQ(chown(agent.WorkDir().c_str(), 65534, 65534), 0);

    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0);
    const auto lines = SplitLines(run.out);
    const std::string sent = "アップロード成功[";
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& line) { return line.compare(0, sent.size(), sent) == 0; }),
              2)
        << run.out;
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_NE(agent.LogText().find("|アップロード成功["), std::string::npos);
}

// Data-file names as listed by the clean-up, without the quotes.
std::vector<std::string> QuotedKxLines(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines)
        if (line.size() > 5 && line.compare(0, 4, "\"KX-") == 0 && line.back() == '"')
            names.push_back(line.substr(1, line.size() - 2));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AgentRunTest, ShippedScriptGivesTwoDataFilesThatTheRunRemovesAgain) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript(kxtest::ReadWholeFile(KX_SOURCE_DIR "/packaging/linuxinventory.sh"));
    const AgentRunResult run = agent.Run(120);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = SplitLines(run.out);
    std::vector<std::string> expected = {"start"};
    expected.insert(expected.end(), kRunMessages.begin(), kRunMessages.end());
    expected.insert(expected.end(),
                    {"UPDATE_PROGRESS", "クリーンナップ実行", "/var/tmp/kxinventory/data", "end"});
    ExpectInOrder(lines, expected, run.out);
    // One software (kind 01) and one hardware (kind 12) file were made, listed and removed.
    const auto listed = QuotedKxLines(lines);
    ASSERT_EQ(listed.size(), 2u) << run.out;
    EXPECT_TRUE(std::regex_match(listed[0], std::regex("KX-0-01[0-9]{14}\\.dat"))) << listed[0];
    EXPECT_TRUE(std::regex_match(listed[1], std::regex("KX-0-12[0-9]{14}\\.dat"))) << listed[1];
    EXPECT_TRUE(agent.ListWork("data").empty());
    EXPECT_FALSE(agent.ListWork("result").empty());
}

TEST(AgentRunTest, FailedUploadSkipsCleanUpButTheRunsFilesGoAllTheSame) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript("true\n");
    // Port 1 on loopback: nothing listens, the connection is refused at once.
    agent.WriteConfig("<kxinventory><Config><Server>127.0.0.1</Server><Port>1</Port>"
                      "</Config></kxinventory>");
    agent.CreateWorkDirs();
    agent.WriteWorkFile("data/KX-0-0120200101000000.dat", "from an interrupted run");
    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = SplitLines(run.out);
    ExpectInOrder(lines,
                  {"ソフトウェア情報作成完了", "http://127.0.0.1:1 に接続失敗しました。",
                   "upload err", "end"},
                  run.out);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "クリーンナップ実行"), lines.end());
    EXPECT_EQ(agent.LogText().find("クリーンナップ実行"), std::string::npos);
    // This run's two files are gone; the older one waits for the next successful upload.
    EXPECT_EQ(agent.ListWork("data"), std::vector<std::string>{"KX-0-0120200101000000.dat"});
}

TEST(AgentRunTest, ManagersThatCannotWriteAreReportedAndTheRunStillEnds) {
    KX_REQUIRE_AGENT_HARNESS();
    AgentHarness agent;
    agent.WriteScript("true\n");
    // Data files are written in the system temporary directory first; make it unusable.
    agent.SetEnvironment({"TMPDIR=/nonexistent-kx-tmp"});
    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = SplitLines(run.out);
    auto failure = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size();
        });
    };
    const auto hw = failure("ハードウェア情報作成失敗: ");
    const auto sw = failure("ソフトウェア情報作成失敗: ");
    ASSERT_NE(hw, lines.end()) << run.out;
    ASSERT_NE(sw, lines.end()) << run.out;
    EXPECT_LT(hw, sw);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "ハードウェア情報作成完了"), lines.end());
    EXPECT_EQ(lines.back(), "end");
    EXPECT_NE(agent.LogText().find("|" + *hw + "\n"), std::string::npos) << agent.LogText();
    EXPECT_TRUE(agent.ListWork("data").empty());
}

} // namespace

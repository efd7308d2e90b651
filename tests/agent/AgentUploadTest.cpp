// The upload step of whole agent runs: against nginx, against a scripted faulty server and
// without config.ini, checking console, log and what is left in the data directory.
#include "AgentHarness.h"
#include "NginxServer.h"
#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>

namespace {

using kxtest::AgentHarness;
using kxtest::AgentRunResult;
using kxtest::SplitLines;

const char* const kUser = "agent";
const char* const kPassword = "Zq7-never-shown";
const char* const kOldFile = "KX-0-0120250101000000.dat";
const char* const kDataDir = "/var/tmp/kxinventory/data/";
const char* const kLastRunMessage = "ソフトウェア情報作成完了";

std::string Config(int port, bool ssl, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<kxinventory><Config><Server>127.0.0.1</Server><Port>" +
           std::to_string(port) + "</Port><SSL>" + (ssl ? "1" : "0") + "</SSL><Username>" + kUser +
           "</Username><Password>" + kPassword + "</Password>" + extra +
           "</Config></kxinventory>\n";
}

// An agent with an empty collection script and one data file left by an earlier run.
void Prepare(AgentHarness& agent) {
    agent.WriteScript("true\n");
    agent.CreateWorkDirs();
    agent.WriteWorkFile(std::string("data/") + kOldFile, "old");
}

// Console lines after the run step.
std::vector<std::string> UploadLines(const AgentRunResult& run) {
    auto lines = SplitLines(run.out);
    auto last = std::find(lines.begin(), lines.end(), kLastRunMessage);
    EXPECT_NE(last, lines.end()) << run.out;
    return last == lines.end() ? lines : std::vector<std::string>(last + 1, lines.end());
}

// The step messages of the log, without their time stamps.
std::vector<std::string> LoggedMessages(const AgentHarness& agent) {
    std::vector<std::string> messages;
    for (const auto& line : SplitLines(agent.LogText())) {
        size_t bar = line.find('|');
        messages.push_back(bar == std::string::npos ? line : line.substr(bar + 1));
    }
    return messages;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// Expected console lines after the run step when the connection check passes. Each file's
// outcome is "" for success or its err line; `cleanUp` lists the removed files quoted.
std::vector<std::string> ExpectedAfterCheck(const std::string& base, const std::string& hw,
                                            const std::string& sw,
                                            const std::vector<std::string>& outcomes,
                                            bool cleanUp) {
    std::vector<std::string> lines = {hw, sw};
    const std::string names[] = {hw, sw};
    for (size_t i = 0; i < 2; ++i) {
        lines.push_back(kDataDir + names[i]);
        lines.push_back(base + "/SPOOL/agent/decryptdata/" + names[i]);
        if (outcomes[i].empty()) {
            lines.push_back("アップロード成功[" + names[i] + "]");
        } else {
            lines.push_back("アップロード失敗[" + names[i] + "]");
            lines.push_back(outcomes[i]);
        }
    }
    if (cleanUp) {
        lines.push_back("クリーンナップ実行");
        lines.push_back("/var/tmp/kxinventory/data");
    } else {
        lines.push_back("upload err");
    }
    return lines;
}

TEST(AgentUploadTest, WholeRunUploadsToNginxAndCleansUp) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        NginxServer server(tls, kUser, kPassword);
        if (!server.Running())
            GTEST_SKIP() << server.Problem();
        AgentHarness agent;
        Prepare(agent);
        agent.WriteConfig(Config(server.Port(), tls));
        const AgentRunResult run = agent.Run();
        EXPECT_EQ(run.status, 0) << run.err;

        auto lines = UploadLines(run);
        ASSERT_GE(lines.size(), 2u) << run.out;
        const std::string hw = lines[0], sw = lines[1];
        EXPECT_TRUE(std::regex_match(hw, std::regex("KX-0-12[0-9]{14}\\.dat"))) << hw;
        EXPECT_TRUE(std::regex_match(sw, std::regex("KX-0-01[0-9]{14}\\.dat"))) << sw;
        const std::string base =
            (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.Port());
        auto expected = ExpectedAfterCheck(base, hw, sw, {"", ""}, true);
        // The clean-up lists this run's files and the older one, in directory order.
        std::vector<std::string> listed(lines.begin() + std::min(lines.size(), expected.size()),
                                        lines.end());
        lines.resize(std::min(lines.size(), expected.size()));
        EXPECT_EQ(Lines(lines), Lines(expected));
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.back(), "end");
        listed.pop_back();
        std::vector<std::string> removed = {"\"" + std::string(kOldFile) + "\"", "\"" + hw + "\"",
                                            "\"" + sw + "\""};
        std::sort(listed.begin(), listed.end());
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(Lines(listed), Lines(removed));

        EXPECT_TRUE(agent.ListWork("data").empty());
        for (const auto& name : {hw, sw}) {
            const std::string stored = server.Stored(name);
            ASSERT_GE(stored.size(), 12u) << name;
            EXPECT_EQ(stored.substr(0, 5), "\x04KX20") << name;
            EXPECT_EQ(stored.substr(stored.size() - 7), "KX20EOF") << name;
        }
        EXPECT_FALSE(server.IsStored(kOldFile));
        const std::string basic = "\"Basic YWdlbnQ6WnE3LW5ldmVyLXNob3du\""; // agent:Zq7-...
        EXPECT_EQ(
            Lines(server.AccessLog(3)),
            Lines({"HEAD / \"-\" 200", "PUT /SPOOL/agent/decryptdata/" + hw + " " + basic + " 201",
                   "PUT /SPOOL/agent/decryptdata/" + sw + " " + basic + " 201"}));

        auto logged = LoggedMessages(agent);
        auto at = std::find(logged.begin(), logged.end(), kLastRunMessage);
        EXPECT_EQ(Lines(std::vector<std::string>(at == logged.end() ? at : at + 1, logged.end())),
                  Lines({"アップロード成功[" + hw + "]", "アップロード成功[" + sw + "]",
                         "クリーンナップ実行"}));
        EXPECT_EQ(run.out.find(kPassword), std::string::npos);
        EXPECT_EQ(agent.LogText().find(kPassword), std::string::npos);
    }
}

// The err line of a broken connection, whichever of its results libcurl gave.
std::vector<std::string> Broken(std::vector<std::string> lines) {
    const std::regex broken("err: (52|55|56), code: 200");
    for (auto& line : lines)
        if (std::regex_match(line, broken))
            line = "err: {broken}, code: 200";
    return lines;
}

struct FaultCase {
    std::string name;
    std::vector<ScriptedReply> script;
    bool checkFails;
    std::vector<std::string> outcomes; // per file when the check passes; the err line when not
};

TEST(AgentUploadTest, FaultsReportFailureAndRemoveThisRunsFiles) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    using R = ScriptedReply;
    const FaultCase cases[] = {
        {"check 401", {R::Status(401)}, true, {"err: 0, code: 401"}},
        {"check 404", {R::Status(404)}, true, {"err: 0, code: 404"}},
        {"check 302", {R::Status(302)}, true, {"err: 0, code: 302"}},
        {"connection refused", {}, true, {"err: 7, code: 0"}},
        {"both uploads 401",
         {R::Status(200), R::Status(401), R::Status(401)},
         false,
         {"err: 0, code: 401", "err: 0, code: 401"}},
        {"second upload 500",
         {R::Status(200), R::Status(201), R::Status(500)},
         false,
         {"", "err: 0, code: 500"}},
        // The server hangs up after half of the body; depending on what libcurl was doing then,
        // that is "nothing received" (52), a failed send (55) or a reset (56).
        {"closed in the middle of the body",
         {R::Status(200), R::Hangup(), R::Status(201)},
         false,
         {"err: {broken}, code: 200", ""}},
        // An answer without end is cut off after 64 KiB (23: the agent stopped reading).
        {"upload answer without end",
         {R::Status(200), R::Flooding(201), R::Status(201)},
         false,
         {"err: 23, code: 200", ""}},
        {"check answer without end", {R::Flooding(200)}, true, {"err: 23, code: 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        const int port = c.name == "connection refused" ? UnusedLoopbackPort() : server.Port();
        AgentHarness agent;
        Prepare(agent);
        agent.WriteConfig(Config(port, false));
        const AgentRunResult run = agent.Run();
        EXPECT_EQ(run.status, 0) << run.err;

        auto lines = Broken(UploadLines(run));
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        std::vector<std::string> expected;
        if (c.checkFails) {
            expected = {base + " に接続失敗しました。", c.outcomes[0], "upload err", "end"};
        } else {
            ASSERT_GE(lines.size(), 2u) << run.out;
            expected = ExpectedAfterCheck(base, lines[0], lines[1], c.outcomes, false);
            expected.push_back("end");
        }
        EXPECT_EQ(Lines(lines), Lines(expected));

        // Every step message after the run step is in the log too (file names and URLs are
        // console only).
        auto logged = Broken(LoggedMessages(agent));
        auto at = std::find(logged.begin(), logged.end(), kLastRunMessage);
        std::vector<std::string> loggedUpload(at == logged.end() ? at : at + 1, logged.end());
        std::vector<std::string> messages;
        for (const auto& line : expected)
            if (line.find("アップロード") == 0 || line.find("err: ") == 0 ||
                line.find(" に接続失敗しました。") != std::string::npos)
                messages.push_back(line);
        EXPECT_EQ(Lines(loggedUpload), Lines(messages));

        // No clean-up: the older file stays, this run's files are gone all the same.
        EXPECT_EQ(agent.ListWork("data"), std::vector<std::string>{kOldFile});
        EXPECT_EQ(run.out.find(kPassword), std::string::npos);
        EXPECT_EQ(agent.LogText().find(kPassword), std::string::npos);
    }
}

TEST(AgentUploadTest, WithoutConfigNothingIsSentAndCleanUpRuns) {
    KX_REQUIRE_AGENT_HARNESS();
    ScriptedHttpServer server({ScriptedReply::Status(200)});
    AgentHarness agent;
    Prepare(agent);
    const AgentRunResult run = agent.Run();
    EXPECT_EQ(run.status, 0) << run.err;
    auto lines = UploadLines(run);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "UPDATE_PROGRESS");
    EXPECT_EQ(lines[1], "クリーンナップ実行");
    EXPECT_EQ(lines.back(), "end");
    EXPECT_EQ(lines.size(), 3u + 3u + 1u) << run.out; // data dir line and three quoted names
    EXPECT_TRUE(agent.ListWork("data").empty());
    auto logged = LoggedMessages(agent);
    EXPECT_NE(std::find(logged.begin(), logged.end(), "UPDATE_PROGRESS"), logged.end());
    EXPECT_EQ(server.Connections(), 0);
}

TEST(AgentUploadTest, CaFileSettingVerifiesTheServer) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    NginxServer server(true, kUser, kPassword);
    if (!server.Running())
        GTEST_SKIP() << server.Problem();
    struct Case {
        std::string caFile;
        std::vector<std::string> expectedEnd; // last console lines
    } cases[] = {
        {server.CertificatePath(), {"クリーンナップ実行"}},
        {server.StrangerCertificatePath(),
         {"https://127.0.0.1:" + std::to_string(server.Port()) + " に接続失敗しました。",
          "err: 60, code: 0", "upload err"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caFile);
        AgentHarness agent;
        Prepare(agent);
        agent.WriteConfig(Config(server.Port(), true, "<CAFile> " + c.caFile + " </CAFile>"));
        const AgentRunResult run = agent.Run();
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string text = Lines(UploadLines(run));
        EXPECT_NE(text.find(Lines(c.expectedEnd)), std::string::npos) << text;
    }
}

AgentRunResult TimedRun(AgentHarness& agent, int limitSeconds, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    AgentRunResult run = agent.Run(limitSeconds);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

// Uses the production limits, so it lasts about a minute: a server that accepts connections
// and never answers must not keep the run from ending.
TEST(AgentUploadTest, StalledServerEndsTheRunWithinTheLimits) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    ScriptedHttpServer server({ScriptedReply::Silence()}, std::chrono::seconds(150));
    AgentHarness agent;
    Prepare(agent);
    agent.WriteConfig(Config(server.Port(), false));
    double seconds = 0;
    const AgentRunResult run = TimedRun(agent, 120, seconds);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(seconds, 70.0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(Lines(UploadLines(run)),
              Lines({base + " に接続失敗しました。", "err: 28, code: 0", "upload err", "end"}));
    EXPECT_EQ(agent.ListWork("data"), std::vector<std::string>{kOldFile});
}

// SLOW (about 90 s, the real request limit): a server that answers an upload at 4 bytes a
// second, for ever, must not keep the run alive; the log goes on to the end of the upload and
// the finish step still removes this run's files.
TEST(AgentUploadTest, SlowTricklingAnswerEndsTheUploadWithinFiveMinutes) {
    KX_REQUIRE_AGENT_HARNESS();
    ClearProxyEnvironment();
    using R = ScriptedReply;
    ScriptedHttpServer server({R::Status(200), R::Trickling(201), R::Status(201)},
                              std::chrono::seconds(400));
    AgentHarness agent;
    Prepare(agent);
    agent.WriteConfig(Config(server.Port(), false));
    double seconds = 0;
    const AgentRunResult run = TimedRun(agent, 360, seconds);
    std::cout << "trickled answer: whole run " << seconds << " s\n";
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(seconds, 300.0);
    auto lines = UploadLines(run);
    ASSERT_GE(lines.size(), 2u) << run.out;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    auto expected = ExpectedAfterCheck(base, lines[0], lines[1], {"err: 28, code: 200", ""}, false);
    expected.push_back("end");
    EXPECT_EQ(Lines(lines), Lines(expected));
    auto logged = LoggedMessages(agent);
    ASSERT_GE(logged.size(), 3u);
    EXPECT_EQ(Lines({logged.end() - 3, logged.end()}),
              Lines({"アップロード失敗[" + lines[0] + "]", "err: 28, code: 200",
                     "アップロード成功[" + lines[1] + "]"}));
    EXPECT_EQ(agent.ListWork("data"), std::vector<std::string>{kOldFile});
}

} // namespace

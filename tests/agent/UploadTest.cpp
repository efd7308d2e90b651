#include "agent/Upload.h"
#include "ScriptedHttpServer.h"
#include "agent/HttpUploader.h"
#include "agent/TransferCoordinator.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>

namespace fs = boost::filesystem;
using std::chrono::steady_clock;

namespace {

const char* const kPassword = "s3cr3t-Pa55";

class UploadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ClearProxyEnvironment();
        curl_global_init(CURL_GLOBAL_ALL);
    }

    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("kx-upload-%%%%-%%%%");
        fs::create_directories(dir);
        hwName = "KX-0-0120261212142300.dat";
        swName = "KX-1-0120261212142301.dat";
        hwBytes = std::string("KX20\x00\x01\xff\r\n\x1a", 10) + std::string(3000, '\x93');
        swBytes = std::string("KX20") + std::string(70000, '\0') + "KX20EOF";
        Write(hwName, hwBytes);
        Write(swName, swBytes);
    }
    void TearDown() override {
        boost::system::error_code error;
        fs::remove_all(dir, error);
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> DataFiles() const { return {PathOf(hwName), PathOf(swName)}; }

    AgentSettings SettingsFor(int port) const {
        AgentSettings settings;
        settings.server = "127.0.0.1";
        settings.port = port;
        settings.userName = "agent";
        settings.password = kPassword;
        return settings;
    }

    fs::path dir;
    std::string hwName, swName, hwBytes, swBytes;
};

struct RunResult {
    bool sent = false;
    std::vector<std::string> messages;
    std::string console;
    double seconds = 0;
};

RunResult RunUpload(const AgentSettings& settings, const std::vector<std::string>& files,
                    const TransferLimits& limits) {
    RunResult run;
    auto start = steady_clock::now();
    testing::internal::CaptureStdout();
    run.sent = UploadDataFiles(
        settings, files, [&](const std::string& m) { run.messages.push_back(m); }, limits);
    run.console = testing::internal::GetCapturedStdout();
    run.seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
    return run;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// "{base}", "{hw}" and "{sw}" in an expected message stand for the base URL and the file names.
std::string Expand(std::string text, const std::string& base, const std::string& hw,
                   const std::string& sw) {
    for (auto pair :
         {std::make_pair("{base}", base), std::make_pair("{hw}", hw), std::make_pair("{sw}", sw)}) {
        for (size_t at; (at = text.find(pair.first)) != std::string::npos;)
            text.replace(at, std::string(pair.first).size(), pair.second);
    }
    return text;
}

// Short limits so that the stalled cases end within seconds; the defaults are 30 s and 60 s.
const TransferLimits kShortLimits{2, 2};

struct FaultCase {
    std::string name;
    std::vector<ScriptedReply> script;
    std::vector<std::string> expected; // step messages
    std::vector<std::string> methods;  // requests the server saw, in order
    bool sent;
};

TEST_F(UploadTest, ServerAnswersGiveTheFailureTableMessages) {
    using R = ScriptedReply;
    const std::string failed = "{base} に接続失敗しました。";
    const FaultCase cases[] = {
        {"both accepted",
         {R::Status(200), R::Status(201), R::Status(204)},
         {"アップロード成功[{hw}]", "アップロード成功[{sw}]"},
         {"HEAD", "PUT", "PUT"},
         true},
        {"check 401", {R::Status(401)}, {failed, "err: 0, code: 401"}, {"HEAD"}, false},
        {"check 404", {R::Status(404)}, {failed, "err: 0, code: 404"}, {"HEAD"}, false},
        {"check 302 not followed",
         {R::Status(302)},
         {failed, "err: 0, code: 302"},
         {"HEAD"},
         false},
        {"both uploads 401",
         {R::Status(200), R::Status(401), R::Status(401)},
         {"アップロード失敗[{hw}]", "err: 0, code: 401", "アップロード失敗[{sw}]",
          "err: 0, code: 401"},
         {"HEAD", "PUT", "PUT"},
         false},
        {"second upload 500",
         {R::Status(200), R::Status(201), R::Status(500)},
         {"アップロード成功[{hw}]", "アップロード失敗[{sw}]", "err: 0, code: 500"},
         {"HEAD", "PUT", "PUT"},
         false},
        {"first upload 300, second goes on",
         {R::Status(204), R::Status(300), R::Status(201)},
         {"アップロード失敗[{hw}]", "err: 0, code: 300", "アップロード成功[{sw}]"},
         {"HEAD", "PUT", "PUT"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        RunResult run = RunUpload(SettingsFor(server.Port()), DataFiles(), kShortLimits);
        std::vector<std::string> expected;
        for (const auto& m : c.expected)
            expected.push_back(
                Expand(m, "http://127.0.0.1:" + std::to_string(server.Port()), hwName, swName));
        EXPECT_EQ(Joined(run.messages), Joined(expected));
        EXPECT_EQ(run.sent, c.sent);
        std::vector<std::string> methods;
        for (const auto& request : server.Requests())
            methods.push_back(request.method);
        EXPECT_EQ(Joined(methods), Joined(c.methods));
        EXPECT_EQ(run.console.find(kPassword), std::string::npos) << run.console;
    }
}

TEST_F(UploadTest, RequestsCarryTheFileBytesPathAndBasicCredentials) {
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    RunResult run = RunUpload(SettingsFor(server.Port()), DataFiles(), kShortLimits);
    ASSERT_TRUE(run.sent);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);

    // The check: HEAD on the bare base URL, no credentials.
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_FALSE(requests[0].HasHeader("authorization"));

    // base64("agent:s3cr3t-Pa55")
    const std::string authorization = "Basic YWdlbnQ6czNjcjN0LVBhNTU=";
    const std::pair<std::string, std::string> files[] = {{hwName, hwBytes}, {swName, swBytes}};
    for (size_t i = 0; i < 2; ++i) {
        const RecordedRequest& put = requests[i + 1];
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.target, "/SPOOL/agent/decryptdata/" + files[i].first);
        EXPECT_EQ(put.Header("authorization"), authorization);
        EXPECT_EQ(put.Header("host"), "127.0.0.1:" + std::to_string(server.Port()));
        EXPECT_EQ(put.Header("content-length"), std::to_string(files[i].second.size()));
        EXPECT_TRUE(put.body == files[i].second) << "body differs from the file";
    }

    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(run.console, hwName + "\n" + swName + "\n" + //
                               PathOf(hwName) + "\n" + base + "/SPOOL/agent/decryptdata/" + hwName +
                               "\n" + PathOf(swName) + "\n" + base + "/SPOOL/agent/decryptdata/" +
                               swName + "\n");
}

TEST_F(UploadTest, EmptyCredentialsAndEmptyFileAreStillSent) {
    std::string empty = Write("KX-0-02.dat", "");
    ScriptedHttpServer server({ScriptedReply::Status(200), ScriptedReply::Status(201)});
    AgentSettings settings = SettingsFor(server.Port());
    settings.userName.clear();
    settings.password.clear();
    RunResult run = RunUpload(settings, {empty}, kShortLimits);
    EXPECT_TRUE(run.sent);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("authorization"), "Basic Og=="); // base64(":")
    EXPECT_EQ(requests[1].Header("content-length"), "0");
}

TEST_F(UploadTest, OnlyKxFilesAreSelectedAndListed) {
    std::string other = Write("notes.txt", "x");
    std::string lower = Write("kx-0-01.dat", "x");
    ScriptedHttpServer server({ScriptedReply::Status(200), ScriptedReply::Status(201)});
    RunResult run =
        RunUpload(SettingsFor(server.Port()), {other, PathOf(swName), lower}, kShortLimits);
    EXPECT_TRUE(run.sent);
    EXPECT_EQ(Joined(run.messages), "アップロード成功[" + swName + "]\n");
    EXPECT_EQ(run.console.substr(0, swName.size() + 1), swName + "\n");
    EXPECT_EQ(server.Requests().size(), 2u);

    // Nothing selected: the check alone, and success.
    ScriptedHttpServer quiet({ScriptedReply::Status(200)});
    RunResult none = RunUpload(SettingsFor(quiet.Port()), {other}, kShortLimits);
    EXPECT_TRUE(none.sent);
    EXPECT_TRUE(none.messages.empty());
    EXPECT_EQ(none.console, "");
}

TEST_F(UploadTest, UnopenableFileFailsAloneAndTheOtherIsSent) {
    fs::remove(PathOf(hwName));
    fs::create_directory(dir / "KX-9-dir.dat");
    ScriptedHttpServer server({ScriptedReply::Status(200), ScriptedReply::Status(201)});
    RunResult run =
        RunUpload(SettingsFor(server.Port()),
                  {PathOf(hwName), (dir / "KX-9-dir.dat").string(), PathOf(swName)}, kShortLimits);
    EXPECT_FALSE(run.sent);
    const std::string readError = "err: " + std::to_string(CURLE_READ_ERROR) + ", code: 200";
    EXPECT_EQ(Joined(run.messages), Joined({"アップロード失敗[" + hwName + "]", readError,
                                            "アップロード失敗[KX-9-dir.dat]", readError,
                                            "アップロード成功[" + swName + "]"}));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/SPOOL/agent/decryptdata/" + swName);
}

struct BrokenCase {
    std::string name;
    std::vector<ScriptedReply> script;
    bool tls;
    std::vector<std::string> expected; // step messages; "{err}" where the result varies
    std::set<int> results;             // acceptable libcurl results for "{err}"
    bool bigFirstFile;                 // still being sent when the server hangs up
    double maxSeconds; // libcurl judges the speed over its last 5 s, so a stall ends within
                       // that plus the limit per request
};

TEST_F(UploadTest, BrokenConnectionsEndWithinTheLimits) {
    using R = ScriptedReply;
    const int timedOut = CURLE_OPERATION_TIMEDOUT;
    const std::string failed = "{base} に接続失敗しました。";
    const BrokenCase cases[] = {
        {"check never answered",
         {R::Silence()},
         false,
         {failed, "err: {err}, code: 0"},
         {timedOut},
         false,
         10},
        {"TLS handshake never answered",
         {R::Silence()},
         true,
         {failed, "err: {err}, code: 0"},
         {timedOut},
         false,
         10},
        {"first upload never answered, second goes on",
         {R::Status(200), R::Silence(), R::Status(201)},
         false,
         {"アップロード失敗[{hw}]", "err: {err}, code: 200", "アップロード成功[{sw}]"},
         {timedOut},
         false,
         12},
        {"closed in the middle of the body",
         {R::Status(200), R::Hangup(), R::Status(201)},
         false,
         {"アップロード失敗[{hw}]", "err: {err}, code: 200", "アップロード成功[{sw}]"},
         {CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_GOT_NOTHING},
         true,
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(hwName, c.bigFirstFile ? std::string(4 << 20, 'b') : hwBytes);
        ScriptedHttpServer server(c.script);
        AgentSettings settings = SettingsFor(server.Port());
        settings.ssl = c.tls;
        RunResult run = RunUpload(settings, DataFiles(), kShortLimits);
        EXPECT_FALSE(run.sent);
        EXPECT_LT(run.seconds, c.maxSeconds);
        std::cout << c.name << ": " << run.seconds << " s\n";
        const std::string base =
            (c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.Port());
        ASSERT_EQ(run.messages.size(), c.expected.size()) << Joined(run.messages);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            std::string expected = Expand(c.expected[i], base, hwName, swName);
            size_t at = expected.find("{err}");
            if (at == std::string::npos) {
                EXPECT_EQ(run.messages[i], expected);
                continue;
            }
            // Compare around the result figure, then check the figure itself.
            const std::string& actual = run.messages[i];
            const std::string tail = expected.substr(at + 5);
            ASSERT_GE(actual.size(), at + tail.size()) << actual;
            EXPECT_EQ(actual.substr(0, at), expected.substr(0, at));
            EXPECT_EQ(actual.substr(actual.size() - tail.size()), tail);
            int result = std::atoi(actual.substr(at).c_str());
            EXPECT_EQ(c.results.count(result), 1u) << actual;
        }
    }
}

// Servers that answer, but never finish answering: slowly, or without end. Short limits stand
// in for the real ones (90 s per request, 64 KiB of answer).
TEST_F(UploadTest, EndlessAnswersEndWithinTheRequestLimit) {
    using R = ScriptedReply;
    const TransferLimits limits{2, 2, 3, 64 * 1024};
    const std::string failed = "{base} に接続失敗しました。";
    const std::string timedOut = "err: " + std::to_string(CURLE_OPERATION_TIMEDOUT);
    const std::string cutOff = "err: " + std::to_string(CURLE_WRITE_ERROR);
    struct EndlessCase {
        std::string name;
        std::vector<ScriptedReply> script;
        std::vector<std::string> expected; // step messages
    } cases[] = {
        // 4 bytes a second keeps clear of the stall limit; only the request limit stops it.
        {"check headers trickle", {R::Trickling(200)}, {failed, timedOut + ", code: 0"}},
        {"check headers without end", {R::Flooding(200)}, {failed, cutOff + ", code: 0"}},
        {"first upload answer trickles, second goes on",
         {R::Status(200), R::Trickling(201), R::Status(201)},
         {"アップロード失敗[{hw}]", timedOut + ", code: 200", "アップロード成功[{sw}]"}},
        {"both upload answers trickle",
         {R::Status(200), R::Trickling(201), R::Trickling(201)},
         {"アップロード失敗[{hw}]", timedOut + ", code: 200", "アップロード失敗[{sw}]",
          timedOut + ", code: 200"}},
        {"upload answer without end",
         {R::Status(200), R::Flooding(201), R::Flooding(500)},
         {"アップロード失敗[{hw}]", cutOff + ", code: 200", "アップロード失敗[{sw}]",
          cutOff + ", code: 200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.script);
        RunResult run = RunUpload(SettingsFor(server.Port()), DataFiles(), limits);
        std::cout << c.name << ": " << run.seconds << " s\n";
        EXPECT_FALSE(run.sent);
        // One request limit per trickled answer, with some slack for a loaded machine.
        const auto trickled = std::count_if(c.script.begin(), c.script.end(),
                                            [](const R& r) { return r.kind == R::Trickle; });
        EXPECT_LT(run.seconds, 3.0 * trickled + 3);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
        std::vector<std::string> expected;
        for (const auto& m : c.expected)
            expected.push_back(Expand(m, base, hwName, swName));
        EXPECT_EQ(Joined(run.messages), Joined(expected));
    }
}

// Whatever the Server setting holds, a request goes to that host and no other: a stray "/",
// "?", "#", "@" or white space would move the port, path or host of the URL.
TEST_F(UploadTest, ServerOrPortThatWouldChangeTheUrlSendsNothing) {
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string server;
        int32_t port;
    } cases[] = {
        {"127.0.0.1:" + port + "/elsewhere", 80},
        {"127.0.0.1:" + port + "?x=", 80},
        {"127.0.0.1:" + port + "#", 80},
        {"someone@127.0.0.1", server.Port()},
        {"127.0.0.1/x", server.Port()},
        {"127.0.0.1?x", server.Port()},
        {"127.0.0.1#x", server.Port()},
        {"127.0.0.1 x", server.Port()}, // white space inside survives the trimming of settings
        {"127.0.0.1\t.example", server.Port()},
        {"127.0.0.1\\x", server.Port()},
        {"127.0.0.1%2f", server.Port()},
        {"\xef\xbc\x8f"
         "127.0.0.1",
         server.Port()}, // a full-width solidus
        {"[127.0.0.1]", server.Port()},
        {"[::1", server.Port()},
        {"::g", server.Port()},
        {"127.0.0.1", 0},
        {"127.0.0.1", -1},
        {"127.0.0.1", server.Port() + 65536}, // would wrap round to the server's port
        {"127.0.0.1", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + " port " + std::to_string(c.port));
        AgentSettings settings = SettingsFor(c.port);
        settings.server = c.server;
        RunResult run = RunUpload(settings, DataFiles(), kShortLimits);
        EXPECT_FALSE(run.sent);
        EXPECT_EQ(Joined(run.messages), "http://" + c.server + ":" + std::to_string(c.port) +
                                            " に接続失敗しました。\nerr: " +
                                            std::to_string(CURLE_URL_MALFORMAT) + ", code: 0\n");
        EXPECT_EQ(run.console, "");
    }
    EXPECT_EQ(server.Connections(), 0);

    // The same Server setting within range is fine.
    RunResult fine = RunUpload(SettingsFor(server.Port()), DataFiles(), kShortLimits);
    EXPECT_TRUE(fine.sent) << Joined(fine.messages);
}

TEST(HostForUrlTest, KeepsHostNamesAndBracketsIpv6Addresses) {
    const std::pair<std::string, std::string> cases[] = {
        {"inventory.example.com", "inventory.example.com"},
        {"my_host-1", "my_host-1"},
        {"192.0.2.7", "192.0.2.7"},
        {"xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"::1", "[::1]"},
        {"[::1]", "[::1]"},
        {"2001:db8::42", "[2001:db8::42]"},
        {"[2001:DB8::42]", "[2001:DB8::42]"},
        {"::ffff:192.0.2.7", "[::ffff:192.0.2.7]"},
        {"fe80::1%eth0", "[fe80::1%25eth0]"},
        {"[fe80::1%eth0]", "[fe80::1%25eth0]"},
        {"", ""},
        {"[]", ""},
        {"[::1", ""},
        {"::1]", ""},
        {"[[::1]]", ""},
        {"host:80", ""},
        {"1:2:3", ""},
        {"fe80::1%", ""},
        {"fe80::1%eth0/x", ""},
        {"fe80::1%25eth0", "[fe80::1%2525eth0]"}, // the zone is the interface name as it is
        {"a b", ""},
        {"a/b", ""},
        {"a@b", ""},
        {"a?b", ""},
        {"a#b", ""},
        {std::string("a\0b", 3), ""},
        {"b\xc3\xbc"
         "cher.example",
         ""}, // international names in their xn-- form
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostForUrl(c.first), c.second) << "[" << c.first << "]";
}

TEST_F(UploadTest, Ipv6ServerIsReachedWithOrWithoutBrackets) {
    if (!Ipv6LoopbackAvailable())
        GTEST_SKIP() << "no IPv6 loopback here";
    for (const std::string written : {"::1", "[::1]"}) {
        SCOPED_TRACE(written);
        ScriptedHttpServer server(
            {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)},
            std::chrono::seconds(60), true);
        AgentSettings settings = SettingsFor(server.Port());
        settings.server = written;
        RunResult run = RunUpload(settings, DataFiles(), kShortLimits);
        EXPECT_TRUE(run.sent) << Joined(run.messages);
        const std::string base = "http://[::1]:" + std::to_string(server.Port());
        EXPECT_NE(run.console.find(base + "/SPOOL/agent/decryptdata/" + hwName + "\n"),
                  std::string::npos)
            << run.console;
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].target, "/SPOOL/agent/decryptdata/" + hwName);
        EXPECT_EQ(requests[1].Header("host"), "[::1]:" + std::to_string(server.Port()));
    }

    // Not reachable: the message shows the bracketed URL.
    AgentSettings settings = SettingsFor(UnusedLoopbackPort());
    settings.server = "::1";
    RunResult run = RunUpload(settings, DataFiles(), kShortLimits);
    EXPECT_EQ(run.messages.at(0),
              "http://[::1]:" + std::to_string(settings.port) + " に接続失敗しました。");
}

TEST_F(UploadTest, UnreachableServersFailTheCheckWithoutStatus) {
    struct Case {
        std::string server;
        int port;
        std::string expected;
    };
    const int port = UnusedLoopbackPort();
    const Case cases[] = {
        {"127.0.0.1", port,
         "http://127.0.0.1:" + std::to_string(port) + " に接続失敗しました。\nerr: " +
             std::to_string(CURLE_COULDNT_CONNECT) + ", code: 0\n"},
        // An empty server setting: nothing between "://" and ":".
        {"", 80,
         "http://:80 に接続失敗しました。\nerr: " + std::to_string(CURLE_URL_MALFORMAT) +
             ", code: 0\n"},
    };
    for (const auto& c : cases) {
        AgentSettings settings = SettingsFor(c.port);
        settings.server = c.server;
        RunResult run = RunUpload(settings, DataFiles(), kShortLimits);
        EXPECT_FALSE(run.sent);
        EXPECT_EQ(Joined(run.messages), c.expected) << c.server;
        EXPECT_EQ(run.console, "");
    }
}

TEST_F(UploadTest, LastStatusKeepsTheLastAnsweredRequest) {
    ScriptedHttpServer server({ScriptedReply::Status(204), ScriptedReply::Status(401)});
    CHttpUploader uploader("127.0.0.1", server.Port(), false, "", kShortLimits);
    EXPECT_EQ(uploader.LastResult(), 0);
    EXPECT_EQ(uploader.LastStatus(), 0);
    EXPECT_TRUE(uploader.CheckConnection());
    EXPECT_EQ(uploader.LastStatus(), 204);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(uploader.UploadFile(PathOf(hwName), kUploadPath, "ignored", "u", "p"));
    EXPECT_EQ(uploader.LastResult(), 0);
    EXPECT_EQ(uploader.LastStatus(), 401);
    EXPECT_FALSE(uploader.UploadFile(PathOf("KX-missing.dat"), kUploadPath, "", "u", "p"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(uploader.LastResult(), CURLE_READ_ERROR);
    EXPECT_EQ(uploader.LastStatus(), 401);
}

// The coordinator decides by the presence of config.ini and takes its settings from it.
class CoordinatorUploadTest : public UploadTest {
protected:
    bool UploadWith(const std::string* config, std::string& console) {
        if (config)
            Write("config.ini", *config);
        CTransferCoordinator coordinator;
        coordinator.SetInstallDir(dir.string());
        coordinator.LoadSettings();
        testing::internal::CaptureStdout();
        bool sent = coordinator.Upload();
        console = testing::internal::GetCapturedStdout();
        return sent;
    }
};

TEST_F(CoordinatorUploadTest, WithoutConfigNothingIsSent) {
    ScriptedHttpServer server({ScriptedReply::Status(401)});
    std::string console;
    EXPECT_TRUE(UploadWith(nullptr, console));
    EXPECT_NE(console.find("UPDATE_PROGRESS\n"), std::string::npos) << console;
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(CoordinatorUploadTest, ConfigSelectsServerPortAndScheme) {
    ScriptedHttpServer server({ScriptedReply::Status(404)});
    const std::string config = "<Agent><Config><Server> 127.0.0.1 </Server><Port>" +
                               std::to_string(server.Port()) + "</Port><Password>" + kPassword +
                               "</Password></Config></Agent>";
    std::string console;
    EXPECT_FALSE(UploadWith(&config, console));
    EXPECT_NE(console.find("http://127.0.0.1:" + std::to_string(server.Port()) +
                           " に接続失敗しました。\nerr: 0, code: 404\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find(kPassword), std::string::npos);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].method, "HEAD");
}

} // namespace

/*
 * Checks UploadDataFiles end to end against a real nginx started by NginxServer. SetUp writes two
 * data files into a fresh temporary folder. Each test starts a server and uploads with Settings
 * built for it. It then compares what Upload collected (the return value, the messages given to
 * the callback and everything printed to standard output) with the stored bytes and nginx's access
 * log. A test is skipped when the server cannot run.
 */
#include "NginxServer.h"
#include "ScriptedHttpServer.h"
#include "agent/Upload.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = boost::filesystem;

namespace {

const char *const kUser = "agent";
// No ':' in it: nginx's password file ends the password there.
const char *const kPassword = "pw with spaces&\"quotes\"";

class NginxUploadTest : public testing::Test {
protected:
    // Done once for the suite so that libcurl, which reads these variables, connects to the
    // loopback server directly.
    static void SetUpTestSuite() { ClearProxyEnvironment(); }

    void SetUp() override {
        dir = fs::temp_directory_path() / fs::unique_path("kx-nginx-files-%%%%-%%%%");
        fs::create_directories(dir);
        // Every byte value, then a body large enough to take several reads.
        for (int i = 0; i < 256; ++i)
            hwBytes += static_cast<char>(i);
        for (int i = 0; i < 300000; ++i)
            swBytes += static_cast<char>((i % 65521) * 7919 % 251);
        // The order of files is the order of the expected messages and log lines below.
        files = {Write("KX-0-0120261212142300.dat", hwBytes),
                 Write("KX-1-0120261212142301.dat", swBytes)};
    }
    void TearDown() override {
        boost::system::error_code error;
        fs::remove_all(dir, error);
    }

    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::string Write(const std::string &name, const std::string &bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    struct Run {
        bool sent;
        std::vector<std::string> messages;
        std::string console;
    };
    // Standard output is captured around the whole upload so tests can check that no credential is
    // printed; messages arrive through the callback in order.
    Run Upload(const AgentSettings &settings) {
        Run run;
        testing::internal::CaptureStdout();
        run.sent = UploadDataFiles(settings, files,
                                   [&](const std::string &m) { run.messages.push_back(m); });
        run.console = testing::internal::GetCapturedStdout();
        return run;
    }

    static AgentSettings Settings(const NginxServer &server, bool tls) {
        AgentSettings settings;
        settings.server = "127.0.0.1";
        settings.port = server.Port();
        settings.ssl = tls;
        settings.userName = kUser;
        settings.password = kPassword;
        return settings;
    }

    fs::path dir;
    std::string hwBytes, swBytes;
    std::vector<std::string> files;
};

TEST_F(NginxUploadTest, FilesArriveUnchangedOverHttpAndHttps) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        NginxServer server(tls, kUser, kPassword);
        // GTEST_SKIP returns from the test, so if the http server cannot start, https is not tried
        // either.
        if (!server.Running())
            GTEST_SKIP() << server.Problem();
        Run run = Upload(Settings(server, tls));
        EXPECT_TRUE(run.sent);
        EXPECT_EQ(run.messages,
                  (std::vector<std::string>{"アップロード成功[KX-0-0120261212142300.dat]",
                                            "アップロード成功[KX-1-0120261212142301.dat]"}));
        // EXPECT_TRUE on == reports a mismatch without printing the 300000-byte bodies.
        EXPECT_TRUE(server.Stored("KX-0-0120261212142300.dat") == hwBytes);
        EXPECT_TRUE(server.Stored("KX-1-0120261212142301.dat") == swBytes);
        EXPECT_EQ(run.console.find(kPassword), std::string::npos);

        // The check carries no credentials; each PUT carries
        // base64("agent:pw with spaces&\"quotes\"").
        const std::string basic = "\"Basic YWdlbnQ6cHcgd2l0aCBzcGFjZXMmInF1b3RlcyI=\"";
        // Waits for three lines: the initial HEAD / carries no Authorization header, logged as
        // "-", and each PUT is answered 201.
        EXPECT_EQ(server.AccessLog(3),
                  (std::vector<std::string>{
                      "HEAD / \"-\" 200",
                      "PUT /SPOOL/agent/decryptdata/KX-0-0120261212142300.dat " + basic + " 201",
                      "PUT /SPOOL/agent/decryptdata/KX-1-0120261212142301.dat " + basic + " 201"}));
    }
}

// A refused file does not stop the upload: both files are tried, and each gives a failure message
// and an err line with curl code 0, meaning the transfer itself completed, and HTTP status 401.
TEST_F(NginxUploadTest, WrongPasswordIsRefusedForEachFile) {
    NginxServer server(false, kUser, kPassword);
    if (!server.Running())
        GTEST_SKIP() << server.Problem();
    AgentSettings settings = Settings(server, false);
    settings.password = "wrong";
    Run run = Upload(settings);
    EXPECT_FALSE(run.sent);
    EXPECT_EQ(run.messages, (std::vector<std::string>{"アップロード失敗[KX-0-0120261212142300.dat]",
                                                      "err: 0, code: 401",
                                                      "アップロード失敗[KX-1-0120261212142301.dat]",
                                                      "err: 0, code: 401"}));
    EXPECT_FALSE(server.IsStored("KX-0-0120261212142300.dat"));
    // The wrong password must not be printed either.
    EXPECT_EQ(run.console.find("wrong"), std::string::npos);
}

// One TLS case: host is the name the client connects to, and caFile is a placeholder resolved in
// the loop or a plain path.
struct CertificateCase {
    std::string name;
    std::string host;
    std::string caFile;   // "{server}", "{stranger}" or a path
    std::string expected; // "ok", or the err line after the connection-failure message
};

TEST_F(NginxUploadTest, CaFileVerifiesPeerAndHostName) {
    NginxServer server(true, kUser, kPassword);
    if (!server.Running())
        GTEST_SKIP() << server.Problem();
    // A failure before any HTTP reply reports the curl code with status 0.
    const std::string verifyFailed =
        "err: " + std::to_string(CURLE_PEER_FAILED_VERIFICATION) + ", code: 0";
    const CertificateCase cases[] = {
        {"no CA file: not verified", "127.0.0.1", "", "ok"},
        {"the server's own certificate", "127.0.0.1", "{server}", "ok"},
        {"another certificate", "127.0.0.1", "{stranger}", verifyFailed},
        {"host name not in the certificate", "localhost", "{server}", verifyFailed},
        {"CA file missing", "127.0.0.1", (dir / "absent.pem").string(),
         "err: " + std::to_string(CURLE_SSL_CACERT_BADFILE) + ", code: 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AgentSettings settings = Settings(server, true);
        settings.server = c.host;
        settings.caFile = c.caFile == "{server}"     ? server.CertificatePath()
                          : c.caFile == "{stranger}" ? server.StrangerCertificatePath()
                                                     : c.caFile;
        Run run = Upload(settings);
        // Success means one message per file.
        if (c.expected == "ok") {
            EXPECT_TRUE(run.sent);
            EXPECT_EQ(run.messages.size(), 2u);
        } else {
            EXPECT_FALSE(run.sent);
            // On a failed connection only the connection message with the URL and the err line
            // appear; no per-file message follows.
            EXPECT_EQ(run.messages, (std::vector<std::string>{"https://" + c.host + ":" +
                                                                  std::to_string(server.Port()) +
                                                                  " に接続失敗しました。",
                                                              c.expected}));
        }
    }
}

} // namespace

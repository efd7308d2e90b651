// The loopback receiver stands in for the management server in the package test and the try-it
// command. It must refuse what a server refuses (missing or wrong credentials, names that would
// escape its directory), store accepted bodies unchanged, and always end by itself; a receiver
// that accepted anything would let an agent with broken authentication pass those checks.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kReceiver = std::string(KX_SOURCE_DIR) + "/tools/receiver.py";

// A missing file reads as an empty string, which the absence checks after the request cases rely
// on.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the Python receiver in a child process, learns its port from the file it writes, and sends
// it SIGTERM on destruction if it is still running.
class Receiver {
public:
    // Starts the receiver with a time limit; returns false when python3 is missing.
    bool Start(const std::string &dir, double timeLimit, const std::string &extra = "") {
        dir_ = dir;
        const std::string portFile = dir + "/port";
        pid_ = fork();
        if (pid_ == 0) {
            std::ostringstream limit;
            limit << timeLimit;
            const std::string store = dir + "/store";
            // The extra argument is passed only when non-empty; otherwise the null ends the
            // argument list one place earlier.
            execlp("python3", "python3", kReceiver.c_str(), "--dir", store.c_str(), "--port-file",
                   portFile.c_str(), "--user", "kx", "--password", "p&ss:word", "--time-limit",
                   limit.str().c_str(), "--log", (dir + "/requests.log").c_str(),
                   extra.empty() ? nullptr : extra.c_str(), nullptr);
            // _exit leaves the parent's state untouched when exec fails; the child's exit is then
            // seen by the parent's waitpid and Start returns false.
            _exit(127);
        }
        // Polls every 50 ms for up to 200 rounds, about 10 seconds in all.
        for (int i = 0; i < 200 && port_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string text = ReadFile(portFile);
            // The port is accepted only once its line ends in a newline, so a half-written file is
            // never read as a truncated port.
            if (!text.empty() && text.back() == '\n')
                port_ = text.substr(0, text.size() - 1);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Clearing pid_ stops the destructor from signalling a process that has already
                // been reaped.
                pid_ = -1;
                return false;
            }
        }
        // On timeout pid_ stays set, so the destructor still ends the child.
        return !port_.empty();
    }

    // Waits for the receiver to end by itself, up to the given time; true when it did.
    bool WaitForExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ~Receiver() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string Url(const std::string &path) const { return "http://127.0.0.1:" + port_ + path; }
    // atoi yields 0 when no port was read.
    int Port() const { return std::atoi(port_.c_str()); }
    std::string Stored(const std::string &name) const { return ReadFile(dir_ + "/store/" + name); }

private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string port_;
};

size_t Discard(char *, size_t size, size_t count, void *) {
    // Claims every byte so curl does not treat the dropped response body as a write error.
    return size * count;
}

struct Body {
    std::string bytes;
    size_t offset = 0;
};

size_t ReadBody(char *out, size_t size, size_t count, void *user) {
    auto *body = static_cast<Body *>(user);
    // Copies what remains, up to curl's buffer; for example, at offset 65536 of 70000 bytes with a
    // 16384-byte buffer, n is 4464, and the next call returns 0 to end the upload.
    const size_t n = std::min(size * count, body->bytes.size() - body->offset);
    body->bytes.copy(out, n, body->offset);
    body->offset += n;
    return n;
}

// One request; returns the HTTP status, or -1 when no answer came.
long Request(const std::string &url, const char *method, const std::string &user,
             const std::string &password, const std::string &bytes) {
    CURL *curl = curl_easy_init();
    Body body{bytes, 0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L); // send "../" as written
    if (std::string(method) == "HEAD") {
        // NOBODY makes curl send a HEAD request.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (std::string(method) == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &body);
        // Announces the body length up front.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE, static_cast<long>(bytes.size()));
    }
    // An empty user sends no credentials, which the 401 cases need.
    if (!user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    long status = -1;
    // A transport failure leaves the status at -1.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status;
}

class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own directory, removed in TearDown, so stored files and port files
        // never carry over.
        char pattern[] = "/tmp/kx-receiver-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(ReceiverTest, AnswersLikeTheServerItStandsFor) {
    Receiver receiver;
    // The 60-second limit is well beyond what the cases need, so the receiver stays up for all of
    // them.
    if (!receiver.Start(dir_, 60))
        GTEST_SKIP() << "python3 could not start the receiver";
    std::string binary(70000, '\0');
    // Index 0 gives a zero byte, so the body is not plain text and any text handling on the way
    // would show in the stored-body check.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 7919 % 251);

    struct Case {
        const char *what, *method, *path, *user, *password;
        long status;
        const char *stored; // name under which the body must arrive, or null
    };
    const Case cases[] = {
        {"connection check needs no credentials", "HEAD", "/", "", "", 200, nullptr},
        {"upload without credentials", "PUT", "/SPOOL/agent/decryptdata/KX-a.dat", "", "", 401,
         nullptr},
        {"upload with a wrong password", "PUT", "/SPOOL/agent/decryptdata/KX-a.dat", "kx", "p&ss",
         401, nullptr},
        {"upload with a wrong user", "PUT", "/SPOOL/agent/decryptdata/KX-a.dat", "KX", "p&ss:word",
         401, nullptr},
        {"upload outside the upload path", "PUT", "/SPOOL/agent/KX-a.dat", "kx", "p&ss:word", 404,
         nullptr},
        {"name escaping the directory", "PUT", "/SPOOL/agent/decryptdata/../../../escape", "kx",
         "p&ss:word", 400, nullptr},
        {"name with an encoded slash", "PUT", "/SPOOL/agent/decryptdata/..%2Fescape", "kx",
         "p&ss:word", 400, nullptr},
        {"hidden file name", "PUT", "/SPOOL/agent/decryptdata/.profile", "kx", "p&ss:word", 400,
         nullptr},
        {"other methods", "GET", "/SPOOL/agent/decryptdata/KX-a.dat", "kx", "p&ss:word", 405,
         nullptr},
        {"accepted upload", "PUT", "/SPOOL/agent/decryptdata/KX-0-12.dat", "kx", "p&ss:word", 201,
         "KX-0-12.dat"},
    };
    // Cases run in order against one receiver, and the same body goes with every request; only PUT
    // sends it.
    for (const Case &c : cases) {
        EXPECT_EQ(Request(receiver.Url(c.path), c.method, c.user, c.password, binary), c.status)
            << c.what << ": " << c.method << " " << c.path;
        if (c.stored) {
            EXPECT_EQ(receiver.Stored(c.stored), binary) << c.what << ": body changed on the way";
        }
    }
    // KX-a.dat is the name every refused upload used, so any such file means a refusal was still
    // stored.
    EXPECT_EQ(receiver.Stored("KX-a.dat"), "") << "a refused upload left a file";
    EXPECT_EQ(ReadFile(dir_ + "/escape"), "") << "a file escaped the store directory";
}

TEST_F(ReceiverTest, EndsByItselfAfterItsTimeLimitEvenWithAnIdleClient) {
    Receiver receiver;
    if (!receiver.Start(dir_, 1.5))
        GTEST_SKIP() << "python3 could not start the receiver";
    // A client that connects and never sends must not keep the receiver alive.
    const int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(receiver.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Fifteen seconds is far past the 1.5-second limit, so only a receiver blocked by the idle
    // connection fails this.
    EXPECT_TRUE(receiver.WaitForExit(std::chrono::seconds(15)));
    // The socket is closed only after the wait, so the connection stays open throughout.
    close(idle);
}

TEST_F(ReceiverTest, EndsOnceTheExpectedFilesArrived) {
    Receiver receiver;
    if (!receiver.Start(dir_, 60, "--expect=2"))
        GTEST_SKIP() << "python3 could not start the receiver";
    for (const char *name : {"KX-0-12.dat", "KX-0-01.dat"})
        EXPECT_EQ(Request(receiver.Url(std::string("/SPOOL/agent/decryptdata/") + name), "PUT",
                          "kx", "p&ss:word", "body"),
                  201);
    // Ten seconds is well below the 60-second limit, so an exit here comes from the two arrived
    // files, not the time limit.
    EXPECT_TRUE(receiver.WaitForExit(std::chrono::seconds(10)));
}

} // namespace

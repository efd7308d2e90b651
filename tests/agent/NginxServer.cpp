/*
 * Runs a throwaway nginx in a fresh temporary directory that holds the web root, the upload
 * folder, temp paths, the password file, the logs and, for TLS, two self-signed certificates. The
 * constructor prepares that tree and calls Start up to three times; Start writes nginx.conf for a
 * newly chosen port, forks nginx under timeout and waits until the port accepts connections. A pid
 * above zero marks a running server, and problem keeps the reason for the last failure. The
 * destructor stops the process and deletes the tree; the query methods only read files nginx wrote
 * there.
 */
#include "NginxServer.h"

#include "ScriptedHttpServer.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;

namespace {

const char *const kNginx = "/usr/sbin/nginx";
const char *const kLifetimeSeconds = "120";

bool WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

bool MakeCertificate(const std::string &key, const std::string &cert, const std::string &name,
                     const std::string &altName) {
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                          " -nodes -days 2 -subj /CN=" +
                          name + " -addext subjectAltName=" + altName + " -keyout '" + key +
                          "' -out '" + cert + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

NginxServer::NginxServer(bool tls, const std::string &user, const std::string &password)
    : tls(tls) {
    dir = (fs::temp_directory_path() / fs::unique_path("kx-nginx-%%%%-%%%%")).string();
    // The upload folder is created ahead because the config does not turn on creating missing
    // directories for PUT; the path matches the location block in Start.
    fs::create_directories(dir + "/www/SPOOL/agent/decryptdata");
    fs::create_directories(dir + "/temp");
    WriteFile(dir + "/www/index.html", "kx test server\n");
    // nginx reads "{PLAIN}" passwords as they are, which keeps the test free of crypt().
    WriteFile(dir + "/htpasswd", user + ":{PLAIN}" + password + "\n");
    // Without nginx the constructor stops here, pid stays -1 and Running is false; the destructor
    // still removes the tree.
    if (access(kNginx, X_OK) != 0) {
        problem = "nginx is not installed (Debian package nginx)";
        return;
    }
    // The second certificate has another name and did not sign the server's, so a client trusting
    // only it must refuse the server.
    if (tls &&
        (!MakeCertificate(dir + "/key.pem", dir + "/cert.pem", "127.0.0.1", "IP:127.0.0.1") ||
         !MakeCertificate(dir + "/stranger-key.pem", dir + "/stranger.pem", "stranger.invalid",
                          "DNS:stranger.invalid"))) {
        problem = "openssl could not make a certificate";
        return;
    }
    // The free port is found by binding and releasing it, so another process may take it
    // in between: try a few.
    for (int attempt = 0; attempt < 3 && pid <= 0; ++attempt)
        Start();
}

bool NginxServer::Start() {
    port = UnusedLoopbackPort();
    std::ostringstream conf;
    // daemon off and master_process off keep nginx in the foreground as one process, so a failed
    // start shows up as the child exiting. The kx format logs method, URI, the Authorization
    // header in quotes ("-" when absent) and status, which is what AccessLog returns.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
         << "events { worker_connections 32; }\n"
         << "http {\n"
         << "  log_format kx '$request_method $request_uri \"$http_authorization\" $status';\n"
         << "  access_log " << dir << "/access.log kx;\n"
         << "  client_body_temp_path " << dir << "/temp/body;\n"
         << "  proxy_temp_path " << dir << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/temp/scgi;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << ";\n";
    if (tls)
        conf << "    ssl_certificate " << dir << "/cert.pem;\n"
             << "    ssl_certificate_key " << dir << "/key.pem;\n";
    conf << "    root " << dir << "/www;\n"
         << "    location /SPOOL/agent/decryptdata/ {\n"
         << "      dav_methods PUT;\n"
         << "      client_max_body_size 64m;\n"
         << "      auth_basic kx;\n"
         << "      auth_basic_user_file " << dir << "/htpasswd;\n"
         << "    }\n  }\n}\n";
    WriteFile(dir + "/nginx.conf", conf.str());

    pid_t child = fork();
    if (child < 0) {
        problem = "fork failed";
        return false;
    }
    // The parent-death signal is set before exec, so the process that becomes timeout gets SIGTERM
    // if the test process dies.
    if (child == 0) {
        // Never outlive the test: stop with the test process, and after a fixed time anyway.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string prefix = dir + "/", config = dir + "/nginx.conf",
                          errors = dir + "/error.log";
        execlp("timeout", "timeout", "-s", "TERM", kLifetimeSeconds, kNginx, "-p", prefix.c_str(),
               "-c", config.c_str(), "-e", errors.c_str(), static_cast<char *>(nullptr));
        // Reached only if exec fails; the parent then finds the child gone and reports error.log,
        // which may be empty.
        _exit(127);
    }
    pid = child;
    // Polls every 20 ms for up to 30 s: a successful connect means ready, and an exited child
    // means failure, with error.log's text put in problem.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(port))
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            std::ifstream log(dir + "/error.log");
            std::stringstream text;
            text << log.rdbuf();
            problem = "nginx stopped at start: " + text.str();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
    problem = "nginx did not listen within 30 s";
    return false;
}

// Stops and reaps only a started server; removal errors go into error, so the destructor never
// throws.
NginxServer::~NginxServer() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    boost::system::error_code error;
    fs::remove_all(dir, error);
}

// Reads the uploaded file as raw bytes; when it is absent the stream yields nothing and the result
// is empty.
std::string NginxServer::Stored(const std::string &name) const {
    std::ifstream in(dir + "/www/SPOOL/agent/decryptdata/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool NginxServer::IsStored(const std::string &name) const {
    return fs::is_regular_file(dir + "/www/SPOOL/agent/decryptdata/" + name);
}

// Rereads the whole log every 10 ms until it has at least expected lines or 20 s have passed, then
// returns what is there, which may be more or fewer lines.
std::vector<std::string> NginxServer::AccessLog(size_t expected) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        std::vector<std::string> lines;
        std::ifstream in(dir + "/access.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() >= expected || std::chrono::steady_clock::now() > deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace {

int OpenLoopbackSocket(int &port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool SendAll(int fd, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string ReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

std::string RecordedRequest::Header(const std::string &lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

struct ScriptedHttpServer::Connection {
    int fd = -1;
    std::string input;
    bool haveHeader = false;
    RecordedRequest request;
    size_t bodyLength = 0;
    ScriptedReply reply;
    bool silent = false; // stalled: everything further is ignored
};

int UnusedLoopbackPort() {
    int port = 0;
    int fd = OpenLoopbackSocket(port);
    close(fd);
    return port;
}

void ClearProxyEnvironment() {
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
        unsetenv(name);
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedReply> script,
                                       std::chrono::seconds lifetime)
    : script(std::move(script)), deadline(std::chrono::steady_clock::now() + lifetime) {
    listenSocket = OpenLoopbackSocket(port);
    if (listen(listenSocket, 16) != 0) {
        close(listenSocket);
        throw std::runtime_error("listen failed");
    }
    thread = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    stopping = true;
    thread.join();
    close(listenSocket);
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

ScriptedReply ScriptedHttpServer::NextReply() {
    if (nextReply < script.size())
        return script[nextReply++];
    return ScriptedReply::Status(500);
}

void ScriptedHttpServer::Serve() {
    std::vector<Connection> open;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        fds.push_back({listenSocket, POLLIN, 0});
        for (const Connection &connection : open)
            fds.push_back({connection.fd, static_cast<short>(connection.silent ? 0 : POLLIN), 0});
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++connections;
                Connection connection;
                connection.fd = fd;
                open.push_back(connection);
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection &connection = open[i - 1];
            if (!Progress(connection)) {
                close(connection.fd);
                connection.fd = -1;
            }
        }
        open.erase(
            std::remove_if(open.begin(), open.end(), [](const Connection &c) { return c.fd < 0; }),
            open.end());
    }
    for (const Connection &connection : open)
        close(connection.fd);
}

bool ScriptedHttpServer::Progress(Connection &connection) {
    char buffer[65536];
    ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    if (connection.silent)
        return true;
    connection.input.append(buffer, static_cast<size_t>(n));

    for (;;) {
        if (!connection.haveHeader) {
            size_t end = connection.input.find("\r\n\r\n");
            if (end == std::string::npos)
                return true;
            std::string head = connection.input.substr(0, end);
            connection.input.erase(0, end + 4);
            RecordedRequest request;
            size_t lineEnd = head.find("\r\n");
            std::string requestLine = head.substr(0, lineEnd);
            size_t space1 = requestLine.find(' ');
            size_t space2 = requestLine.find(' ', space1 + 1);
            request.method = requestLine.substr(0, space1);
            request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
            while (lineEnd != std::string::npos) {
                size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                std::string line = head.substr(start, lineEnd - start);
                size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                size_t valueStart = line.find_first_not_of(' ', colon + 1);
                request.headers[Lower(line.substr(0, colon))] =
                    valueStart == std::string::npos ? "" : line.substr(valueStart);
            }
            connection.request = request;
            connection.bodyLength =
                request.method == "HEAD"
                    ? 0
                    : std::strtoul(request.Header("content-length").c_str(), nullptr, 10);
            connection.haveHeader = true;
            connection.reply = NextReply();
            if (connection.reply.kind == ScriptedReply::Stall) {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(connection.request);
                connection.silent = true;
                return true;
            }
            if (Lower(request.Header("expect")) == "100-continue" &&
                !SendAll(connection.fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                return false;
        }

        size_t wanted = connection.bodyLength - connection.request.body.size();
        size_t take = std::min(wanted, connection.input.size());
        connection.request.body.append(connection.input, 0, take);
        connection.input.erase(0, take);

        if (connection.reply.kind == ScriptedReply::CloseMidBody) {
            if (connection.request.body.size() * 2 < connection.bodyLength)
                return true;
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(connection.request);
            return false;
        }
        if (connection.request.body.size() < connection.bodyLength)
            return true;

        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(connection.request);
        }
        int status = connection.reply.status;
        std::string response = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                               "\r\nContent-Length: 0\r\n";
        if (status == 302)
            response += "Location: /elsewhere\r\n";
        if (status == 401)
            response += "WWW-Authenticate: Basic realm=\"kx\"\r\n";
        response += "\r\n";
        if (!SendAll(connection.fd, response))
            return false;
        connection.haveHeader = false;
        connection.request = RecordedRequest();
        if (connection.input.empty())
            return true;
    }
}

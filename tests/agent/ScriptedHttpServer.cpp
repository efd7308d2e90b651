/*
 * A loopback HTTP server answers each request with the next entry of a scripted list of replies,
 * so a client can be driven through slow, stalled, broken or endless answers. The constructor
 * binds a port the kernel picks, listens and starts a thread running Serve. Serve polls the
 * listening socket and the connections every 50 ms until it is stopped or its lifetime ends.
 * Progress parses requests, records each one under the mutex, and either replies or switches the
 * connection to silent or streaming, after which Pump feeds the endless answers. Requests hands
 * the test thread a copy of what was recorded.
 */
#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// Binds to the loopback address with port 0, so the kernel chooses a free port, which getsockname
// reads back into port. IPV6_V6ONLY limits the IPv6 socket to ::1. Throws runtime_error on
// failure.
int OpenLoopbackSocket(int& port, bool ipv6 = false) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                      : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Loops until every byte is sent, and gives false on a zero or failed send; MSG_NOSIGNAL makes a
// closed peer an error instead of SIGPIPE.
bool SendAll(int fd, const std::string& data) {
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

// Expects a lowercase name, because Progress stores header names lowercased; a missing header
// gives an empty string.
std::string RecordedRequest::Header(const std::string& lowerName) const {
    auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

// Per-connection state kept by Serve: input holds bytes not yet parsed, haveHeader tells whether
// the current request's header section is done, and reply is the script entry drawn for it.
struct ScriptedHttpServer::Connection {
    int fd = -1;
    std::string input;
    bool haveHeader = false;
    RecordedRequest request;
    size_t bodyLength = 0;
    ScriptedReply reply;
    bool silent = false;    // stalled: everything further is ignored
    bool streaming = false; // sending an endless answer (Trickle, Flood); input is ignored
    std::chrono::steady_clock::time_point nextTrickle;
};

int UnusedLoopbackPort() {
    int port = 0;
    int fd = OpenLoopbackSocket(port);
    close(fd);
    return port;
}

bool Ipv6LoopbackAvailable() {
    try {
        int port = 0;
        close(OpenLoopbackSocket(port, true));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void ClearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy"})
        unsetenv(name);
}

// The lifetime is fixed here: Serve returns by that deadline even before the destructor runs, and
// no connection is served after it.
ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedReply> script,
                                       std::chrono::seconds lifetime, bool ipv6)
    : script(std::move(script)), deadline(std::chrono::steady_clock::now() + lifetime) {
    listenSocket = OpenLoopbackSocket(port, ipv6);
    if (listen(listenSocket, 16) != 0) {
        close(listenSocket);
        throw std::runtime_error("listen failed");
    }
    thread = std::thread([this] { Serve(); });
}

// Serve checks stopping each round and waits at most 50 ms in poll, so join returns soon; the
// listening socket is closed only after the thread no longer uses it.
ScriptedHttpServer::~ScriptedHttpServer() {
    stopping = true;
    thread.join();
    close(listenSocket);
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

// Called only from the serving thread; once the script runs out, every further request gets 500.
ScriptedReply ScriptedHttpServer::NextReply() {
    if (nextReply < script.size())
        return script[nextReply++];
    return ScriptedReply::Status(500);
}

// Each round accepts at most one new connection, lets Progress handle input and Pump feed
// streaming answers, then erases connections marked with fd -1. On stop or deadline the remaining
// connections are closed.
void ScriptedHttpServer::Serve() {
    std::vector<Connection> open;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        fds.push_back({listenSocket, POLLIN, 0});
        for (const Connection& connection : open) {
            // A silent connection asks for no events, so further input no longer wakes it, though
            // hang-up or error still do; only Flood needs POLLOUT, since Trickle is paced by the
            // clock.
            short events = connection.silent ? 0 : POLLIN;
            if (connection.streaming && connection.reply.kind == ScriptedReply::Flood)
                events |= POLLOUT;
            fds.push_back({connection.fd, events, 0});
        }
        // Short waits, so a trickle keeps its pace.
        if (poll(fds.data(), fds.size(), 50) < 0)
            continue;
        // The new connection is appended after fds was built, so it is first polled next round and
        // open[i - 1] still matches fds[i] below.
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
            Connection& connection = open[i - 1];
            bool alive = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                alive = Progress(connection);
            // Pump runs in the same round that a streaming answer starts, so a Trickle sends its
            // first part at once.
            if (alive && connection.streaming)
                alive = Pump(connection, (fds[i].revents & POLLOUT) != 0);
            if (!alive) {
                close(connection.fd);
                connection.fd = -1;
            }
        }
        open.erase(
            std::remove_if(open.begin(), open.end(), [](const Connection& c) { return c.fd < 0; }),
            open.end());
    }
    for (const Connection& connection : open)
        close(connection.fd);
}

// Reads once, then parses as many complete requests as the buffered input holds. A request is
// recorded when its body is complete, or earlier for Stall and CloseMidBody. Returns false when
// the peer closed, a send failed or the reply calls for closing; once the connection is silent or
// streaming, input is read and dropped.
bool ScriptedHttpServer::Progress(Connection& connection) {
    char buffer[65536];
    ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    if (connection.silent || connection.streaming)
        return true;
    connection.input.append(buffer, static_cast<size_t>(n));

    for (;;) {
        if (!connection.haveHeader) {
            // A header section without its blank line yet stays in input until more bytes arrive.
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
            // Walks the header lines after the request line; lines without a colon are skipped,
            // and a repeated header keeps its last value.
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
            // HEAD has no body; a missing or unreadable Content-Length reads as 0, so such a
            // request is complete at once.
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
            // Answering 100 Continue before the body arrives lets a client that waits for it go on
            // sending.
            if (Lower(request.Header("expect")) == "100-continue" &&
                !SendAll(connection.fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                return false;
        }

        size_t wanted = connection.bodyLength - connection.request.body.size();
        size_t take = std::min(wanted, connection.input.size());
        connection.request.body.append(connection.input, 0, take);
        connection.input.erase(0, take);

        if (connection.reply.kind == ScriptedReply::CloseMidBody) {
            // Waits until at least half the body is in, e.g. 5 of 10 bytes, then records the
            // partial request and closes the connection.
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
        if (connection.reply.kind == ScriptedReply::Trickle ||
            connection.reply.kind == ScriptedReply::Flood) {
            // A body announced as far longer than anyone would wait for; for HEAD, which has
            // no body, the header section itself never ends.
            std::string head =
                "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
            // For HEAD, Flood's header lines come from Pump, while Trickle opens a header whose
            // value Pump keeps extending.
            if (connection.request.method != "HEAD")
                head += "Content-Length: 1000000000000\r\n\r\n";
            else if (connection.reply.kind == ScriptedReply::Trickle)
                head += "X-Trickle: ";
            connection.streaming = true;
            connection.nextTrickle = std::chrono::steady_clock::now();
            return SendAll(connection.fd, head);
        }
        std::string response = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) +
                               "\r\nContent-Length: 0\r\n";
        if (status == 302)
            response += "Location: /elsewhere\r\n";
        if (status == 401)
            response += "WWW-Authenticate: Basic realm=\"kx\"\r\n";
        response += "\r\n";
        if (!SendAll(connection.fd, response))
            return false;
        // Resets for the next request on the same connection, and loops again if pipelined input
        // is already waiting.
        connection.haveHeader = false;
        connection.request = RecordedRequest();
        if (connection.input.empty())
            return true;
    }
}

// Trickle sends four bytes once a second whether or not the socket is writable. Flood sends a
// large block whenever poll reports the socket writable: 64 header lines of about 1000 bytes for
// HEAD, otherwise 64 KiB of body.
bool ScriptedHttpServer::Pump(Connection& connection, bool writable) {
    std::string part;
    if (connection.reply.kind == ScriptedReply::Trickle) {
        const auto now = std::chrono::steady_clock::now();
        if (now < connection.nextTrickle)
            return true;
        connection.nextTrickle = now + std::chrono::seconds(1);
        part = "abcd";
    } else {
        if (!writable)
            return true;
        if (connection.request.method == "HEAD")
            for (int i = 0; i < 64; ++i)
                part += "X-Flood: " + std::string(1000, 'f') + "\r\n";
        else
            part.assign(65536, 'f');
    }
    // Never blocks: what the client does not take now is simply not sent.
    ssize_t n = send(connection.fd, part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Only a real send error ends the connection; a full socket buffer keeps it open.
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

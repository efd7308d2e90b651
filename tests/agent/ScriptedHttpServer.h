// A tiny HTTP/1.1 server on 127.0.0.1 for fault tests: it answers requests, in order of arrival,
// as its script says, and records what it received. It stops when destroyed and, in any case,
// after its lifetime.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ScriptedReply {
    enum Kind {
        Answer,       // status line with the given status, no body
        Stall,        // read the request, never answer, keep the connection open
        CloseMidBody, // read half of the request body, then close the connection
        Trickle,      // status line, then 4 bytes a second for ever: a body announced as huge,
                      // or for HEAD a header line that never ends
        Flood,        // status line, then as much as the client takes for ever: a huge body,
                      // or for HEAD endless header lines
    };
    Kind kind = Answer;
    int status = 200;

    static ScriptedReply Status(int status) { return {Answer, status}; }
    static ScriptedReply Silence() { return {Stall, 0}; }
    static ScriptedReply Hangup() { return {CloseMidBody, 0}; }
    static ScriptedReply Trickling(int status) { return {Trickle, status}; }
    static ScriptedReply Flooding(int status) { return {Flood, status}; }
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& lowerName) const;
    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

class ScriptedHttpServer {
public:
    // Requests beyond the script are answered with 500. `ipv6`: listens on ::1 instead of
    // 127.0.0.1 (throws when this machine has no IPv6 loopback).
    explicit ScriptedHttpServer(std::vector<ScriptedReply> script,
                                std::chrono::seconds lifetime = std::chrono::seconds(60),
                                bool ipv6 = false);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const { return port; }
    std::vector<RecordedRequest> Requests();
    int Connections() const { return connections.load(); }

private:
    struct Connection;
    void Serve();
    // Handles what has arrived on the connection; false when it is to be closed.
    bool Progress(Connection& connection);
    // Sends the next part of an endless answer when it is due; false when the client is gone.
    bool Pump(Connection& connection, bool writable);
    ScriptedReply NextReply();

    std::vector<ScriptedReply> script;
    size_t nextReply = 0;
    std::chrono::steady_clock::time_point deadline;
    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::thread thread;
};

// A loopback port on which nothing listens (bound, then released).
int UnusedLoopbackPort();

// Whether a server can listen on the IPv6 loopback address ::1 here.
bool Ipv6LoopbackAvailable();

// Removes the proxy variables libcurl would honour, so that requests (also those of an agent
// started from the test) go to 127.0.0.1 directly.
void ClearProxyEnvironment();

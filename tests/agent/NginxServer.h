// A private nginx on a free loopback port for upload tests: PUT under /SPOOL/agent/decryptdata
// with Basic authentication, optionally over TLS with a certificate made for the occasion. It is
// stopped by the destructor and, should the test process die, by its parent-death signal and a
// time limit.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class NginxServer {
public:
    NginxServer(bool tls, const std::string &user, const std::string &password);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // False when nginx is not installed or did not start; Problem() says why.
    bool Running() const { return pid > 0; }
    const std::string &Problem() const { return problem; }

    int Port() const { return port; }
    // The server's certificate (TLS only), usable as a CA bundle since it signs itself.
    std::string CertificatePath() const { return dir + "/cert.pem"; }
    // A second self-signed certificate that did not sign the server's.
    std::string StrangerCertificatePath() const { return dir + "/stranger.pem"; }

    // What arrived for a file name; empty when nothing did.
    std::string Stored(const std::string &name) const;
    bool IsStored(const std::string &name) const;
    // One line per request: method, URI, quoted Authorization header, status. nginx logs a
    // request after answering it, so this waits (up to 5 s) until `expected` lines are there.
    std::vector<std::string> AccessLog(size_t expected) const;

private:
    bool Start();

    std::string dir;
    bool tls;
    int port = 0;
    pid_t pid = -1;
    std::string problem;
};

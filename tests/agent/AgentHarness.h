// Runs the real kxinventory binary against private copies of its two fixed directories.
//
// The agent's paths are fixed ("/usr/local/share/kxinventory", "/var/tmp/kxinventory"), so each
// run happens in a private mount namespace (unshare --mount --propagation private) where a
// temporary folder is bound over "/usr/local/share" and another over "/var/tmp". The host's real
// folders are never created or touched. Everything lives under one temporary root that the
// harness removes when it goes out of scope.
//
// Use (link the CMake target kx_e2e_harness, which also builds kxinventory first):
//
//     TEST(AgentRun, Something) {
//         KX_REQUIRE_AGENT_HARNESS();                    // GTEST_SKIP when not root / no unshare
//         kxtest::AgentHarness agent;
//         agent.WriteScript("echo myhost > /var/tmp/kxinventory/result/hostname\n");
//         agent.WriteConfig("<root><Config>...</Config></root>");  // optional
//         agent.WriteWorkFile("result/mem", "MemTotal: 1024 kB\n"); // optional, before the run
//         kxtest::AgentRunResult run = agent.Run();
//         EXPECT_EQ(run.status, 0) << run.err;
//         EXPECT_NE(run.out.find("end\n"), std::string::npos);
//         std::string log = agent.LogText();               // every kxinv_ log, concatenated
//         auto data = agent.ListWork("data");              // names inside data/ after the run
//     }
//
// The script runs inside the namespace, so it writes to the agent's own paths
// ("/var/tmp/kxinventory/result/..."); the test reads and writes the same files on the host
// through WorkDir()/InstallDir(). Network traffic is not isolated: a server on 127.0.0.1 that
// the test starts is reachable from the agent.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

struct AgentRunResult {
    std::string out;       // standard output of the agent (and of its script)
    std::string err;       // standard error
    int status = -1;       // exit status; 128 + signal when killed by a signal
    bool timedOut = false; // the run was killed at the time limit
};

class AgentHarness {
public:
    // Creates the temporary root with an empty install directory and an empty stand-in for
    // /var/tmp (mode 1777, as the real one). The work directory itself does not exist yet.
    AgentHarness();
    ~AgentHarness();
    AgentHarness(const AgentHarness&) = delete;
    AgentHarness& operator=(const AgentHarness&) = delete;

    // Empty when end-to-end runs can work here (root, unshare and bind mounts usable);
    // otherwise the reason they cannot. Checked once per process.
    static std::string Unavailable();

    // Host paths of what the agent sees as "/usr/local/share/kxinventory",
    // "/var/tmp" and "/var/tmp/kxinventory".
    const std::string& InstallDir() const { return installDir; }
    const std::string& VarTmpDir() const { return varTmpDir; }
    const std::string& WorkDir() const { return workDir; }

    // Installs "linuxinventory.sh" ("#!/bin/sh\n" is prepended unless the text starts with
    // "#!"). Without a call, no script is installed.
    void WriteScript(const std::string& body, bool executable = true);
    // Installs "config.ini" with the given text.
    void WriteConfig(const std::string& text);
    // Any file in the install directory.
    void WriteInstallFile(const std::string& name, const std::string& content, int mode = 0644);

    // Creates the work directory and its "log", "data" and "result" sub-directories as the
    // agent would (mode 0700, owned by root), for tests that start from an earlier run.
    void CreateWorkDirs();
    // Writes a file below the work directory (e.g. "data/KX-old.dat"), creating missing
    // parent directories with mode 0700.
    void WriteWorkFile(const std::string& relativePath, const std::string& content,
                       int mode = 0600);
    // Copies every regular file of a host directory (e.g. a fixture folder) into "result".
    void CopyIntoResult(const std::string& sourceDir);

    // Extra environment for the agent, "NAME=value" each.
    void SetEnvironment(const std::vector<std::string>& assignments) { environment = assignments; }
    // Binds a host file or directory over an existing path inside the namespace for the run
    // (e.g. a test CA bundle over "/etc/ssl/certs/ca-certificates.crt").
    void AddBind(const std::string& hostPath, const std::string& targetPath) {
        binds.emplace_back(hostPath, targetPath);
    }

    // Lays a host directory over an existing directory inside the namespace, read-only, the
    // directory's own entries still showing where the layer has none (an overlay mount).
    void AddOverlay(const std::string& hostDir, const std::string& targetDir) {
        overlays.emplace_back(hostDir, targetDir);
    }

    // Runs the agent once, killing it (and its script) after `timeoutSeconds`.
    AgentRunResult Run(int timeoutSeconds = 60);
    // Runs a shell command line in the same private namespace instead of the agent (for
    // example the installed script, as an admin runs it by hand), from "/", as root.
    AgentRunResult RunCommand(const std::string& commandLine, int timeoutSeconds = 60);

    // After a run: names in a directory below the work directory (sorted), the concatenated
    // text of every "kxinv_" log file (in name order), and one file's content.
    std::vector<std::string> ListWork(const std::string& relativeDir) const;
    std::string LogText() const;
    std::string ReadWorkFile(const std::string& relativePath) const;

private:
    AgentRunResult RunInNamespace(const std::string& program, int timeoutSeconds);

    std::string root;
    std::string shareDir;
    std::string installDir;
    std::string varTmpDir;
    std::string workDir;
    std::vector<std::string> environment;
    std::vector<std::pair<std::string, std::string>> binds;
    std::vector<std::pair<std::string, std::string>> overlays;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Type, mode, owner, size, link target and content of everything below `path`, one entry a
// line, without following links: equal snapshots mean nothing there was touched.
std::string SnapshotTree(const std::string& path);
// Splits a text into its lines (without '\n'); a final line without '\n' counts too.
std::vector<std::string> SplitLines(const std::string& text);

} // namespace kxtest

// Skips the current test when end-to-end runs cannot work on this machine.
#define KX_REQUIRE_AGENT_HARNESS()                                                                 \
    do {                                                                                           \
        const std::string kxUnavailable = ::kxtest::AgentHarness::Unavailable();                   \
        if (!kxUnavailable.empty())                                                                \
            GTEST_SKIP() << "end-to-end run unavailable: " << kxUnavailable;                       \
    } while (0)

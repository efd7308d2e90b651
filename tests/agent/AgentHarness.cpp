/*
 * Stands in for the agent's two fixed directories with a temporary tree, runs the agent or a shell
 * command against it in a private mount namespace, and reads back what the run left. The
 * constructor builds root/share/kxinventory and root/vartmp, tests fill them through the Write*
 * and Copy* methods, and Run and RunCommand both go through RunInNamespace. RunInNamespace writes
 * root/run.sh, runs it under timeout and unshare with its output sent to root/stdout and
 * root/stderr, then reads those files back. The destructor removes the whole root, and Unavailable
 * decides once per process whether any of this can work.
 */
#include "AgentHarness.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef KX_AGENT_BINARY
#error "KX_AGENT_BINARY must name the kxinventory executable"
#endif

namespace kxtest {
namespace {

// Marker the runner prints on stderr before it exits with 125 when a mount fails; RunInNamespace
// searches stderr for it to report a harness fault rather than an agent fault.
const char* const kMountFailed = "kx-e2e-harness: mount failed";

// mkdtemp rewrites the six X's in place, so it needs a writable NUL-terminated copy; for example
// "kxe2e" becomes "/tmp/kxe2e-" plus six generated characters.
std::string MakeTempDir(const char* pattern) {
    std::string templ = std::string("/tmp/") + pattern + "-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return buffer.data();
}

void MakeDir(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
    if (chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

// Checks each '/'-separated prefix from the second character on, so the leading root slash is
// skipped: "/tmp/x/a/b" checks "/tmp", "/tmp/x" and "/tmp/x/a", then the full path. Only prefixes
// that stat cannot find are created; existing ones keep their mode.
void MakeDirs(const std::string& path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st;
        const std::string prefix = path.substr(0, slash);
        if (stat(prefix.c_str(), &st) != 0)
            MakeDir(prefix, mode);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        MakeDir(path, mode);
}

// The inner block closes the stream, flushing the content, before chmod applies the exact mode.
void WriteFileMode(const std::string& path, const std::string& content, int mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot write " + path);
        out << content;
    }
    if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
        throw std::runtime_error("chmod " + path + ": " + std::strerror(errno));
}

// Removes a tree without ever crossing into another file system, so a bind mount that leaked
// out of the namespace can never take host files with it.
void RemoveTree(const std::string& path, dev_t device) {
    // lstat makes a link get removed itself, never followed. An entry on another device is left
    // alone, and then its parent's rmdir fails, so that parent stays too.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || st.st_dev != device)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700); // tests may leave read-only or foreign-owned directories
        if (DIR* dir = opendir(path.c_str())) {
            // Names are collected and the stream is closed before recursing, so no directory
            // stream is open while its entries are deleted.
            std::vector<std::string> names;
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
            for (const auto& name : names)
                RemoveTree(path + "/" + name, device);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Wraps the text in single quotes; each embedded quote closes the quoting, adds an escaped quote
// and reopens: "it's" becomes 'it'\''s'. ProbeNamespace quotes an already quoted string again for
// the nested sh -c.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Maps std::system's result the way a shell reports it: -1 when no shell could run, the exit code
// on a normal exit, 128 plus the signal when killed (SIGKILL, 9, gives 137), and -1 for anything
// else.
int DecodeStatus(int raw) {
    if (raw == -1)
        return -1;
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Returns the first reason that applies; the last check really bind-mounts probe/a over probe/b in
// a throwaway private namespace.
std::string ProbeNamespace() {
    if (geteuid() != 0)
        return "not running as root";
    struct stat st;
    if (stat(KX_AGENT_BINARY, &st) != 0)
        return std::string("agent binary missing: ") + KX_AGENT_BINARY;
    if (stat("/usr/local/share", &st) != 0 || stat("/var/tmp", &st) != 0)
        return "/usr/local/share or /var/tmp missing";
    std::string probe;
    try {
        probe = MakeTempDir("kxe2e-probe");
        MakeDir(probe + "/a", 0700);
        MakeDir(probe + "/b", 0700);
    } catch (const std::exception& e) {
        return e.what();
    }
    const std::string command =
        "unshare --mount --propagation private sh -c " +
        ShellQuote("mount --bind " + ShellQuote(probe + "/a") + " " + ShellQuote(probe + "/b")) +
        " >/dev/null 2>&1";
    const int status = DecodeStatus(std::system(command.c_str()));
    // The probe tree is removed before the status is judged, so a failed probe leaves nothing
    // behind.
    struct stat rootStat;
    if (lstat(probe.c_str(), &rootStat) == 0)
        RemoveTree(probe, rootStat.st_dev);
    if (status != 0)
        return "unshare --mount with a bind mount failed (status " + std::to_string(status) + ")";
    return std::string();
}

} // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A std::function lets the lambda call itself; sorted names make the text independent of readdir
// order. An entry looks like "./sub/f mode=100644 uid=0 size=3", followed by its content line.
std::string SnapshotTree(const std::string& path) {
    std::ostringstream out;
    std::function<void(const std::string&, const std::string&)> walk =
        [&](const std::string& full, const std::string& shown) {
            struct stat st;
            if (lstat(full.c_str(), &st) != 0) {
                out << shown << " missing\n";
                return;
            }
            out << shown << " mode=" << std::oct << st.st_mode << std::dec << " uid=" << st.st_uid
                << " size=" << st.st_size << "\n";
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                ssize_t n = readlink(full.c_str(), target, sizeof target);
                // readlink writes no terminating NUL, so only n bytes are used, and none when it
                // fails.
                out << "  -> " << std::string(target, n > 0 ? n : 0) << "\n";
            } else if (S_ISREG(st.st_mode)) {
                out << "  " << ReadWholeFile(full) << "\n";
            } else if (S_ISDIR(st.st_mode)) {
                std::vector<std::string> names;
                if (DIR* dir = opendir(full.c_str())) {
                    while (dirent* entry = readdir(dir)) {
                        std::string name = entry->d_name;
                        if (name != "." && name != "..")
                            names.push_back(name);
                    }
                    closedir(dir);
                }
                std::sort(names.begin(), names.end());
                for (const auto& name : names)
                    walk(full + "/" + name, shown + "/" + name);
            }
        };
    walk(path, ".");
    return out.str();
}

// "a\n\nb" gives {"a", "", "b"}; "a\n" gives {"a"} with no empty last line; "" gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string AgentHarness::Unavailable() {
    // A function-local static, so the probe runs on the first call only and later calls return the
    // same text.
    static const std::string reason = ProbeNamespace();
    return reason;
}

// Each initializer uses the member before it, which works because the members are declared in this
// order. If a MakeDir in the body throws, the destructor does not run and the root remains.
AgentHarness::AgentHarness()
    : root(MakeTempDir("kxe2e")), shareDir(root + "/share"), installDir(shareDir + "/kxinventory"),
      varTmpDir(root + "/vartmp"), workDir(varTmpDir + "/kxinventory") {
    MakeDir(shareDir, 0755);
    MakeDir(installDir, 0755);
    MakeDir(varTmpDir, 01777);
}

AgentHarness::~AgentHarness() {
    struct stat st;
    if (lstat(root.c_str(), &st) == 0)
        RemoveTree(root, st.st_dev);
}

void AgentHarness::WriteScript(const std::string& body, bool executable) {
    // compare on a body shorter than two bytes compares what there is and is nonzero, so an empty
    // body also gets the "#!/bin/sh" line.
    const std::string text = body.compare(0, 2, "#!") == 0 ? body : "#!/bin/sh\n" + body;
    WriteInstallFile("linuxinventory.sh", text, executable ? 0755 : 0644);
}

void AgentHarness::WriteConfig(const std::string& text) {
    WriteInstallFile("config.ini", text, 0600);
}

void AgentHarness::WriteInstallFile(const std::string& name, const std::string& content, int mode) {
    WriteFileMode(installDir + "/" + name, content, mode);
}

void AgentHarness::CreateWorkDirs() {
    // Only the work directory's parent exists at this point (made by the constructor), so a single
    // MakeDir per level is enough.
    MakeDir(workDir, 0700);
    for (const char* sub : {"log", "data", "result"})
        MakeDir(workDir + "/" + sub, 0700);
}

void AgentHarness::WriteWorkFile(const std::string& relativePath, const std::string& content,
                                 int mode) {
    const std::string path = workDir + "/" + relativePath;
    // workDir is absolute, so the path always holds a '/' and rfind never returns npos here.
    MakeDirs(path.substr(0, path.rfind('/')), 0700);
    WriteFileMode(path, content, mode);
}

void AgentHarness::CopyIntoResult(const std::string& sourceDir) {
    MakeDirs(workDir + "/result", 0700);
    DIR* dir = opendir(sourceDir.c_str());
    if (!dir)
        throw std::runtime_error("cannot list " + sourceDir);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
    closedir(dir);
    for (const auto& name : names) {
        struct stat st;
        const std::string source = sourceDir + "/" + name;
        // stat follows links, so a link to a regular file is copied as that file's content; "."
        // and ".." are directories and are skipped by the S_ISREG test.
        if (stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            WriteFileMode(workDir + "/result/" + name, ReadWholeFile(source), 0600);
    }
}

AgentRunResult AgentHarness::Run(int timeoutSeconds) {
    return RunInNamespace(ShellQuote(KX_AGENT_BINARY), timeoutSeconds);
}

AgentRunResult AgentHarness::RunCommand(const std::string& commandLine, int timeoutSeconds) {
    return RunInNamespace("/bin/sh -c " + ShellQuote(commandLine), timeoutSeconds);
}

AgentRunResult AgentHarness::RunInNamespace(const std::string& program, int timeoutSeconds) {
    // The runner binds the stand-ins over the fixed paths inside the new namespace, then
    // replaces itself with the program, so the program's exit status is the runner's.
    std::string runner = "#!/bin/sh\n";
    runner += "mount --bind " + ShellQuote(shareDir) + " /usr/local/share || { echo '" +
              kMountFailed + "' >&2; exit 125; }\n";
    runner += "mount --bind " + ShellQuote(varTmpDir) + " /var/tmp || { echo '" + kMountFailed +
              "' >&2; exit 125; }\n";
    for (const auto& bind : binds)
        runner += "mount --bind " + ShellQuote(bind.first) + " " + ShellQuote(bind.second) +
                  " || { echo '" + kMountFailed + "' >&2; exit 125; }\n";
    for (const auto& overlay : overlays)
        runner += "mount -t overlay overlay -o " +
                  ShellQuote("lowerdir=" + overlay.first + ":" + overlay.second) + " " +
                  ShellQuote(overlay.second) + " || { echo '" + kMountFailed +
                  "' >&2; exit 125; }\n";
    runner += "cd / || exit 125\n";
    runner += "exec env";
    for (const auto& assignment : environment)
        runner += " " + ShellQuote(assignment);
    runner += " " + program + "\n";
    const std::string runnerPath = root + "/run.sh";
    WriteFileMode(runnerPath, runner, 0700);

    const std::string outPath = root + "/stdout";
    const std::string errPath = root + "/stderr";
    // timeout exits with 124 when the limit is reached and sends SIGKILL five seconds later if the
    // command is still running, which DecodeStatus reports as 137.
    const std::string command = "timeout -k 5 " + std::to_string(timeoutSeconds) +
                                " unshare --mount --propagation private /bin/sh " +
                                ShellQuote(runnerPath) + " </dev/null >" + ShellQuote(outPath) +
                                " 2>" + ShellQuote(errPath);
    AgentRunResult result;
    result.status = DecodeStatus(std::system(command.c_str()));
    // Any 137 counts as timed out, including a SIGKILL the run got from elsewhere.
    result.timedOut = result.status == 124 || result.status == 137;
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    if (result.err.find(kMountFailed) != std::string::npos)
        ADD_FAILURE() << "the harness could not bind its directories: " << result.err;
    return result;
}

std::vector<std::string> AgentHarness::ListWork(const std::string& relativeDir) const {
    std::vector<std::string> names;
    DIR* dir = opendir((workDir + "/" + relativeDir).c_str());
    // A missing or unreadable directory gives an empty list.
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string AgentHarness::LogText() const {
    std::string text;
    for (const auto& name : ListWork("log"))
        if (name.compare(0, 6, "kxinv_") == 0)
            text += ReadWorkFile("log/" + name);
    return text;
}

std::string AgentHarness::ReadWorkFile(const std::string& relativePath) const {
    return ReadWholeFile(workDir + "/" + relativePath);
}

} // namespace kxtest

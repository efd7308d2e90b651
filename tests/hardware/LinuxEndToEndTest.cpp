// The shipped collection script and the real agent on this machine, inside a private mount
// namespace: the uploaded data files must describe this host as the host itself reports it.
#include "AgentHarness.h"
#include "LinuxTestSupport.h"
#include "ScriptedHttpServer.h"
#include "datafile/DataFileReader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <ifaddrs.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using kxlinuxtest::ReadText;

// Runs the command through the shell and returns everything it writes to standard output, in
// order; standard error stays out only where the command redirects it itself. A failed popen gives
// an empty string, and the exit status from pclose is discarded, so callers see only text.
std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Takes the first line that starts with key and returns what follows its first colon, with leading
// spaces and tabs removed but trailing text kept. For "MemTotal:       24683612 kB" that is
// "24683612 kB". No matching line gives an empty string.
std::string ValueAfter(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) {
            std::string value = line.substr(line.find(':') + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return std::string();
}

// Matches only lines that begin with exactly "KEY=", so asking for VERSION does not pick up
// VERSION_ID. One pair of surrounding double quotes is stripped: NAME="Debian GNU/Linux" gives
// Debian GNU/Linux.
std::string OsReleaseValue(const std::string& key) {
    std::istringstream in(ReadText("/etc/os-release"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    return std::string();
}

// Formats the time as 14 digits, year to second, in the local time zone. This is the form the
// agent's osInstallDate uses, so the two compare as plain strings.
std::string LocalDate(time_t when) {
    struct tm parts {};
    localtime_r(&when, &parts);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &parts);
    return buffer;
}

// The earliest install evidence dpkg keeps: its package file lists and its log.
std::string DpkgInstallDate() {
    // Zero marks that no evidence has been found yet; a candidate replaces it only if it is
    // positive and earlier.
    time_t earliest = 0;
    if (DIR* dir = opendir("/var/lib/dpkg/info")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st;
            // Only names longer than ".list" that end in it count, and each such file's
            // modification time is a candidate.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".list") == 0 &&
                stat(("/var/lib/dpkg/info/" + name).c_str(), &st) == 0 &&
                (earliest == 0 || st.st_mtime < earliest))
                earliest = st.st_mtime;
        }
        closedir(dir);
    }
    // The root file system's birth time, where the file system records one, and the logs an
    // installer leaves.
    const std::string others = CommandOutput(
        "stat -c %W / 2>/dev/null; find /var/log/installer /var/log/anaconda "
        "/root/anaconda-ks.cfg /root/install.log -maxdepth 1 -type f -printf '%T@\\n' 2>/dev/null");
    // stat prints 0 for a file system without a birth time, and find prints seconds with a
    // fraction. strtoll stops at the dot, and the when > 0 test drops the zero and any unparsable
    // line.
    std::istringstream lines(others);
    std::string line;
    while (std::getline(lines, line)) {
        const time_t when = strtoll(line.c_str(), nullptr, 10);
        if (when > 0 && (earliest == 0 || when < earliest))
            earliest = when;
    }
    std::string date = earliest == 0 ? std::string() : LocalDate(earliest);
    // Plain and compressed rotated logs are read alike. Each line starts with "YYYY-MM-DD
    // HH:MM:SS", so a plain sort puts the oldest entry first.
    const std::string log =
        CommandOutput("zcat -f /var/log/dpkg.log* 2>/dev/null | sort | head -n 1");
    // The digits of the first 19 characters form the 14-digit date, e.g. "2023-01-05 10:22:31"
    // becomes "20230105102231". Digit strings of equal length compare in time order, so the
    // smaller one wins.
    if (log.size() >= 19) {
        std::string logged;
        for (char c : log.substr(0, 19))
            if (c >= '0' && c <= '9')
                logged += c;
        if (logged.size() == 14 && (date.empty() || logged < date))
            date = logged;
    }
    return date;
}

// Reads either numeric form of a decoded value as unsigned. A signed value goes through
// static_cast, so a negative one would show up as a very large number.
uint64_t Number(const DumpValue& value) {
    return value.type == DumpValue::Type::Unsigned ? value.unsignedValue
                                                   : static_cast<uint64_t>(value.integer);
}

// Maps each interface name to all its IPv4 addresses in dotted form, since one interface may carry
// several. Entries without an address or of another family are skipped, and a getifaddrs failure
// gives an empty map.
std::map<std::string, std::set<std::string>> Ipv4Addresses() {
    std::map<std::string, std::set<std::string>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                  sizeof text);
        addresses[it->ifa_name].insert(text);
    }
    freeifaddrs(list);
    return addresses;
}

TEST(LinuxEndToEnd, ScriptAndAgentDescribeThisHost) {
    KX_REQUIRE_AGENT_HARNESS();
    kxtest::AgentHarness agent;
    // The shipped script is installed with mode 0755 so the agent can execute it.
    agent.WriteInstallFile("linuxinventory.sh",
                           ReadText(KX_SOURCE_DIR "/packaging/linuxinventory.sh"), 0755);
    // Three scripted replies, one 200 and two 201. The checks below expect two PUT uploads, one
    // hardware and one software data file.
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    agent.WriteConfig("<Agent><Config><Server>127.0.0.1</Server><Port>" +
                      std::to_string(server.Port()) +
                      "</Port><User>u</User><Password>p</Password></Config></Agent>");
    const kxtest::AgentRunResult run = agent.Run(120);
    ASSERT_EQ(0, run.status) << run.err;

    DumpValue hardware;
    DumpValue software;
    bool haveHardware = false;
    bool haveSoftware = false;
    // Only PUT bodies are decoded, and any kind other than "hardware" is taken as the software
    // file. A later upload of the same kind replaces an earlier one.
    for (const RecordedRequest& request : server.Requests()) {
        if (request.method != "PUT")
            continue;
        const DumpValue file = DecodeDataFile(request.body);
        if (file["kind"].text == "hardware") {
            hardware = file["body"];
            haveHardware = true;
        } else {
            software = file["body"];
            haveSoftware = true;
        }
    }
    ASSERT_TRUE(haveHardware) << run.out;
    ASSERT_TRUE(haveSoftware) << run.out;

    const DumpValue& system = hardware["system"];
    // The zeroed buffer and the size minus one keep the name terminated even if gethostname
    // truncates it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string shortHost = host;
    // Only the first label is compared: "web01.corp.lan" becomes "web01", and a name without a dot
    // stays whole.
    shortHost = shortHost.substr(0, shortHost.find('.'));
    EXPECT_EQ(shortHost, system["hostName"].text);

    // uname ends its output with a newline, hence the one appended to the reported architecture.
    EXPECT_EQ(CommandOutput("uname -m"), system["architecture"].text + "\n");

    // Processor: the first model name, one entry per physical package.
    const std::string cpuinfo = ReadText("/proc/cpuinfo");
    // Counts distinct "physical id" lines; two sockets give ids 0 and 1 and so two expected
    // entries. Where cpuinfo has no such line, the max below still expects one entry.
    std::set<std::string> packages;
    {
        std::istringstream in(cpuinfo);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 11, "physical id") == 0)
                packages.insert(line);
    }
    ASSERT_GE(hardware["cpus"].items.size(), 1u);
    EXPECT_EQ(std::max<size_t>(packages.size(), 1), hardware["cpus"].items.size());
    EXPECT_EQ(ValueAfter(cpuinfo, "model name"), hardware["cpus"][0]["name"].text);

    // strtoull reads the leading number of "24683612 kB" and stops at the space, so the module
    // size is compared in the kilobytes meminfo reports.
    const std::string memTotal = ValueAfter(ReadText("/proc/meminfo"), "MemTotal");
    ASSERT_EQ(1u, hardware["memoryModules"].items.size());
    EXPECT_EQ(strtoull(memTotal.c_str(), nullptr, 10),
              Number(hardware["memoryModules"][0]["size"]));

    // The root file system, with the size the kernel reports for it.
    struct statvfs root;
    ASSERT_EQ(0, statvfs("/", &root));
    bool foundRoot = false;
    for (const DumpValue& volume : hardware["logicalDisks"].items) {
        if (volume["mountPoint"].text != "/")
            continue;
        foundRoot = true;
        // The total size in bytes is block count times fragment size, widened to 64 bits before
        // multiplying.
        const uint64_t size = static_cast<uint64_t>(root.f_blocks) * root.f_frsize;
        EXPECT_EQ(size, Number(volume["sizeBytes"]));
    }
    EXPECT_TRUE(foundRoot);

    // One adapter per interface, each with the IPv4 address the kernel gives it.
    const auto addresses = Ipv4Addresses();
    const std::set<std::string> interfaces = kxlinuxtest::OwnInterfaces();
    std::set<std::string> reported;
    for (const DumpValue& adapter : hardware["networkAdapters"].items) {
        const std::string description = adapter["description"].text;
        // Descriptions end in "(name)". For "X (eth0)" the '(' is at 2, and substr(3, 4) gives
        // "eth0", dropping the closing parenthesis.
        const size_t open = description.rfind('(');
        ASSERT_NE(std::string::npos, open) << description;
        const std::string name = description.substr(open + 1, description.size() - open - 2);
        reported.insert(name);
        auto it = addresses.find(name);
        // Adapters whose interface has no IPv4 address are only counted, not checked for an
        // address.
        if (it != addresses.end()) {
            EXPECT_EQ(1u, it->second.count(adapter["ipAddress"].text))
                << name << " reported " << adapter["ipAddress"].text;
        }
    }
    // The reported names must equal the helper's interface set exactly, so one extra or missing
    // adapter fails the test.
    EXPECT_EQ(interfaces, reported);

    // Distribution and install date as the host's own records give them.
    const std::string versionId = OsReleaseValue("VERSION_ID");
    const std::string osVersion = system["osVersion"].text;
    EXPECT_EQ(0u, osVersion.find(versionId)) << osVersion << " vs " << versionId;
    const std::string distribution = OsReleaseValue("NAME");
    // Only the first word of NAME is looked for, e.g. "Debian" from "Debian GNU/Linux".
    EXPECT_NE(std::string::npos,
              system["osName"].text.find(distribution.substr(0, distribution.find(' '))))
        << system["osName"].text;
    // On Debian the expected name and version both come from the first line of
    // /etc/debian_version, e.g. "Debian 12.5" and "12.5".
    if (OsReleaseValue("ID") == "debian") {
        std::string debianVersion = ReadText("/etc/debian_version");
        debianVersion = debianVersion.substr(0, debianVersion.find('\n'));
        EXPECT_EQ("Debian " + debianVersion, system["osName"].text);
        EXPECT_EQ(debianVersion, osVersion);
    }
    const std::string installDate = system["osInstallDate"].text;
    // With a dpkg database the agent must give exactly the date recomputed above. Elsewhere the
    // test only rejects the epoch value, which the install-date parser yields when no source is
    // valid.
    if (access("/var/lib/dpkg/info", F_OK) == 0) {
        EXPECT_EQ(DpkgInstallDate(), installDate);
    } else {
        EXPECT_NE("19700101000000", installDate);
    }

    // One software entry per installed package, nearly all with an install time.
    if (access("/usr/bin/dpkg-query", X_OK) == 0) {
        // grep -cvx counts whole lines that are neither "not-installed" nor "config-files", which
        // gives the number of packages in an installed state.
        const std::string installed = CommandOutput("dpkg-query -W -f='${db:Status-Status}\\n' | "
                                                    "grep -cvx -e not-installed -e config-files");
        const DumpValue& entries = software["software"];
        EXPECT_EQ(strtoul(installed.c_str(), nullptr, 10), entries.items.size());
        size_t withTime = 0;
        for (const DumpValue& entry : entries.items)
            if (Number(entry["installTime"]) != 0)
                ++withTime;
        // The 95% rule uses integer multiplication instead of division: 19 of 20 gives 1900 >=
        // 1900 and passes, while 18 of 20 fails.
        EXPECT_GE(withTime * 100, entries.items.size() * 95)
            << withTime << " of " << entries.items.size() << " have an install time";
    }
}

// A FIFO named "cpu" in the result directory (and a link to /dev/zero named "physical_disk"):
// the run ends promptly, with the other collectors' data uploaded and every step logged.
TEST(LinuxEndToEnd, FifoInTheResultDirectoryDoesNotStopTheRun) {
    KX_REQUIRE_AGENT_HARNESS();
    kxtest::AgentHarness agent;
    // The script writes straight into the result directory. "fifohost.example" must come back as
    // "fifohost", the FIFO has no writer so opening it for reading would block, and /dev/zero
    // never reaches end of file.
    agent.WriteScript("r=/var/tmp/kxinventory/result\n"
                      "echo fifohost.example > \"$r/hostname\"\n"
                      "echo 'MemTotal:       4096 kB' > \"$r/mem\"\n"
                      "mkfifo \"$r/cpu\"\n"
                      "ln -s /dev/zero \"$r/physical_disk\"\n"
                      "echo 'pkg 1.0 42' > \"$r/app\"\n");
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    agent.WriteConfig("<Agent><Config><Server>127.0.0.1</Server><Port>" +
                      std::to_string(server.Port()) +
                      "</Port><User>u</User><Password>p</Password></Config></Agent>");
    // Run is given 60 as its limit, but the run must neither hit that limit nor take 20 seconds or
    // more of wall-clock time.
    const time_t started = time(nullptr);
    const kxtest::AgentRunResult run = agent.Run(60);
    ASSERT_FALSE(run.timedOut) << "the run blocked";
    EXPECT_LT(time(nullptr) - started, 20);
    ASSERT_EQ(0, run.status) << run.err;

    DumpValue hardware;
    DumpValue software;
    // The kind each PUT carries picks the variable its body is assigned to.
    for (const RecordedRequest& request : server.Requests()) {
        if (request.method != "PUT")
            continue;
        const DumpValue file = DecodeDataFile(request.body);
        (file["kind"].text == "hardware" ? hardware : software) = file["body"];
    }
    EXPECT_EQ("fifohost", hardware["system"]["hostName"].text) << run.out;
    ASSERT_EQ(1u, hardware["memoryModules"].items.size()) << run.out;
    EXPECT_EQ(4096u, Number(hardware["memoryModules"].items[0]["size"]));
    // The FIFO and the /dev/zero link contribute no processor or disk entries, while the plain
    // files beside them are still read.
    EXPECT_TRUE(hardware["cpus"].items.empty());
    EXPECT_TRUE(hardware["physicalDisks"].items.empty());
    ASSERT_EQ(1u, software["software"].items.size()) << run.out;
    EXPECT_EQ("pkg", software["software"].items[0]["name"].text);

    // Every step's message must appear in the agent log, whatever became of the FIFO and the link.
    const std::string log = agent.LogText();
    for (const char* message :
         {"実行開始...", "情報取得完了", "ハードウェア情報読込み中...", "ハードウェア情報作成完了",
          "ソフトウェア情報読込み中...", "ソフトウェア情報作成完了", "クリーンナップ実行"})
        EXPECT_NE(std::string::npos, log.find(message)) << message << " missing in\n" << log;
    // Counts occurrences of the upload marker, searching again from one past each hit. Exactly two
    // means both data files were logged as uploaded.
    size_t uploads = 0;
    for (size_t at = log.find("アップロード成功["); at != std::string::npos;
         at = log.find("アップロード成功[", at + 1))
        ++uploads;
    EXPECT_EQ(2u, uploads) << log;
}

} // namespace

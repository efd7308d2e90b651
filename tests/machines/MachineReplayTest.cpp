// Recorded machines replayed to the shipped collection script and the real agent.
//
// Each folder here is one machine: what the script reads on it and the inventory an admin
// expects from it (see README.md beside this file). The runner lays the machine over the real
// paths inside a private mount namespace, runs kxinventory once against a loopback receiver and
// compares the decoded data files with the expectation.
#include "AgentHarness.h"
#include "ScriptedHttpServer.h"
#include "datafile/DataFileReader.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const std::string kMachines = KX_SOURCE_DIR "/tests/machines";
const std::string kShared = KX_SOURCE_DIR "/../shared/realworld";

std::vector<std::string> MachineNames() {
    std::vector<std::string> names;
    for (fs::directory_iterator it(kMachines), end; it != end; ++it)
        if (fs::exists(it->path() / "expected"))
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Fields joined by " | ", an empty field leaving only its bar: "eno1 | b0:26:.. | |".
std::string Join(const std::vector<std::string>& fields) {
    std::string text = fields.empty() ? std::string() : fields[0];
    for (size_t i = 1; i < fields.size(); ++i)
        text += fields[i].empty() ? " |" : " | " + fields[i];
    return Trimmed(text);
}

std::string Number(const DumpValue& value) {
    return std::to_string(value.type == DumpValue::Type::Unsigned ? value.unsignedValue
                                                                  : value.integer);
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Machines built from /sys dumps hold thousands of small files: memory-backed space when there
// is some, so a busy disk does not slow their creation and removal.
fs::path ScratchRoot() {
    boost::system::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

// A working copy of one machine: its tree with file times set, the files it borrows from the
// shared captures, and its rpm database built with the real rpm tools.
class MachineCopy {
public:
    explicit MachineCopy(const std::string& name)
        : source(kMachines + "/" + name),
          dir(ScratchRoot() / fs::unique_path("kx-machine-%%%%-%%%%")) {
        fs::create_directories(dir);
        Shell("cp -a " + Quote(source) + "/. " + Quote(dir.string()));
        for (const char* sub :
             {"bin", "commands", "hide/usr/bin", "hide/usr/sbin", "root/sys", "root/var/lib",
              "root/var/log", "root/run", "root/root", "root/etc"})
            fs::create_directories(dir / sub);
    }

    ~MachineCopy() {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Path(const std::string& relative) const { return (dir / relative).string(); }

    // Whether commands could be hidden (overlay whiteouts need root).
    bool HidesCommands() const { return failedWhiteouts == 0; }

    // What would describe the host. The package tools stay real: they read the machine's
    // databases, and the script asks them only where a database exists.
    static constexpr const char* kRecordedCommands[] = {
        "dmidecode", "lsblk",  "df",       "lspci", "ip",      "ifconfig", "lscpu",  "hostname",
        "last",      "wtmpdb", "lastlog2", "snap",  "flatpak", "findmnt",  "tune2fs"};

    // Applies the "machine" file; returns an error text, empty on success.
    std::string Prepare(time_t& rpmBuilt) {
        std::vector<std::vector<std::string>> rpms;
        std::string rpmdb;
        for (const std::string& line : Lines(source + "/machine")) {
            const std::vector<std::string> w = Words(line);
            if (w.size() >= 3 && w[0] == "shared") {
                // "shared TARGET SOURCE [HEADING]": a capture that stays in the shared folder,
                // whole or only the block under a heading line (one section of a dmidecode dump).
                const std::string from = kShared + "/" + w[2];
                if (!fs::exists(from))
                    return "shared capture missing: " + from;
                std::string heading;
                for (size_t i = 3; i < w.size(); ++i)
                    heading += (i > 3 ? " " : "") + w[i];
                std::string text;
                bool inside = heading.empty();
                for (const std::string& row : kxtest::SplitLines(kxtest::ReadWholeFile(from))) {
                    if (!heading.empty() && row == heading)
                        inside = true;
                    else if (!heading.empty() && inside && Trimmed(row).empty())
                        break;
                    if (inside)
                        text += row + "\n";
                }
                WriteFile(w[1], text);
            } else if (w.size() >= 4 && w[0] == "unpack") {
                // "unpack TARGET TARBALL PATTERN...": the members of a shared dump of /proc and
                // /sys that match, without the dump's top folder.
                const std::string from = kShared + "/" + w[2];
                if (!fs::exists(from))
                    return "shared capture missing: " + from;
                std::string members;
                for (size_t i = 3; i < w.size(); ++i)
                    members += " " + Quote(w[i]);
                fs::create_directories(Path(w[1]));
                if (Shell("tar -xf " + Quote(from) + " -C " + Quote(Path(w[1])) +
                          " --strip-components=1 --wildcards" + members) != 0)
                    return "cannot unpack " + from;
            } else if (w.size() >= 4 && w[0] == "net") {
                MakeInterface(w);
            } else if (w.size() >= 2 && w[0] == "packages") {
                for (size_t i = 1; i < w.size(); ++i) {
                    const size_t colon = w[i].find(':');
                    const std::string cpus = w[i].substr(0, colon);
                    const int first = std::stoi(cpus),
                              last = std::stoi(cpus.substr(cpus.find('-') + 1));
                    for (int cpu = first; cpu <= last; ++cpu)
                        WriteFile("root/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                                      "/topology/physical_package_id",
                                  w[i].substr(colon + 1) + "\n");
                }
            } else if (w.size() == 3 && w[0] == "mtime") {
                if (Shell("touch -h -d @" + w[2] + " " + Quote(Path(w[1]))) != 0)
                    return "cannot set the time of " + w[1];
            } else if (w.size() == 2 && w[0] == "rpmdb") {
                rpmdb = w[1];
            } else if (w.size() == 4 && w[0] == "rpm") {
                rpms.push_back(w);
            } else {
                return "bad machine line: " + line;
            }
        }
        InstallCommands();
        if (!rpms.empty()) {
            rpmBuilt = time(nullptr);
            return BuildRpmDatabase(rpms, rpmdb.empty() ? "var/lib/rpm" : rpmdb);
        }
        return std::string();
    }

private:
    // Commands that would describe the host answer from the machine's records; those the
    // machine has no record of are hidden, so the script finds them missing.
    void InstallCommands() {
        std::set<std::string> recorded;
        for (fs::directory_iterator it(dir / "commands"), end; it != end; ++it) {
            const std::string name = it->path().filename().string();
            recorded.insert(name.substr(0, name.find('_')));
        }
        for (const std::string& name : recorded)
            WriteStub(name);
        for (const char* command : kRecordedCommands)
            if (recorded.count(command) == 0)
                for (const char* layer : {"hide/usr/bin/", "hide/usr/sbin/"})
                    failedWhiteouts += mknod(Path(layer + std::string(command)).c_str(), S_IFCHR,
                                             makedev(0, 0)) != 0;
    }

    void WriteFile(const std::string& relative, const std::string& content) {
        fs::create_directories(fs::path(Path(relative)).parent_path());
        std::ofstream(Path(relative)) << content;
    }

    // A stub that prints the record "NAME_ARGS" (spaces and '/' written as '_'), else "NAME",
    // or runs it when it is executable (a real tool pointed at a dump); an empty record fails.
    // Without a record for these arguments, stat and uname are the real ones and anything else is
    // missing.
    void WriteStub(const std::string& name) {
        WriteFile("bin/" + name,
                  "#!/bin/sh\n"
                  "dir=\"$KX_MACHINE/commands\"\n"
                  "args=$(printf '%s' \"$*\" | tr '/ ' __)\n"
                  "for record in \"$dir/" +
                      name + "_$args\" \"$dir/" + name +
                      "\"; do\n"
                      "    [ -f \"$record\" ] && [ -x \"$record\" ] && exec \"$record\" \"$@\"\n"
                      "    if [ -f \"$record\" ]; then\n"
                      "        [ -s \"$record\" ] || exit 1\n"
                      "        exec cat \"$record\"\n"
                      "    fi\n"
                      "done\n"
                      "case " +
                      name + " in stat | uname) PATH=/usr/bin:/bin exec " + name +
                      " \"$@\" ;; esac\n"
                      "exit 127\n");
        fs::permissions(Path("bin/" + name), fs::perms(0755));
    }

    // "net NAME IFINDEX IFLINK KIND [DEVICE]": the interface as the kernel shows it in /sys.
    // KIND is device or wlan (a bus device: DEVICE is a PCI slot or a path below /sys/devices),
    // bond, bridge, vlan, veth, macvlan, dummy, ifb, tun, vxlan or loopback.
    void MakeInterface(const std::vector<std::string>& w) {
        const std::string base = "root/sys/class/net/" + w[1] + "/";
        const std::string& kind = w[4];
        WriteFile(base + "ifindex", w[2] + "\n");
        WriteFile(base + "iflink", w[3] + "\n");
        WriteFile(base + "type", kind == "loopback" ? "772\n" : "1\n");
        std::string uevent = "INTERFACE=" + w[1] + "\nIFINDEX=" + w[2] + "\n";
        if (kind == "bond" || kind == "bridge" || kind == "vlan" || kind == "macvlan" ||
            kind == "vxlan" || kind == "wlan")
            uevent = "DEVTYPE=" + kind + "\n" + uevent;
        WriteFile(base + "uevent", uevent);
        if (kind == "bond")
            WriteFile(base + "bonding/mode", "802.3ad 4\n");
        if (kind == "bridge")
            WriteFile(base + "bridge/stp_state", "0\n");
        if (kind == "tun")
            WriteFile(base + "tun_flags", "0x1002\n");
        if (kind == "device" || kind == "wlan") {
            // A PCI slot, or a device path below /sys/devices.
            std::string device = "devices/platform/" + w[1];
            if (w.size() > 5)
                device = w[5].find('/') == std::string::npos ? "devices/pci0000:00/" + w[5]
                                                             : "devices/" + w[5];
            fs::create_directories(Path("root/sys/" + device));
            fs::create_symlink("../../../" + device, Path(base + "device"));
        }
    }

    std::string BuildRpmDatabase(const std::vector<std::vector<std::string>>& rpms,
                                 const std::string& dbpath) {
        if (Shell("command -v rpmbuild >/dev/null && command -v rpm >/dev/null") != 0)
            return "rpm and rpmbuild are needed (tools/install-deps.sh installs them)";
        // One spec, one empty sub-package per installed package, each with its own version.
        std::ostringstream spec;
        spec << "Name: " << rpms[0][1] << "\nVersion: " << rpms[0][2] << "\nRelease: " << rpms[0][3]
             << "\nSummary: s\nLicense: none\nBuildArch: noarch\n%description\nd\n%files\n";
        for (size_t i = 1; i < rpms.size(); ++i)
            spec << "%package -n " << rpms[i][1] << "\nSummary: s\nVersion: " << rpms[i][2]
                 << "\nRelease: " << rpms[i][3] << "\n%description -n " << rpms[i][1]
                 << "\nd\n%files -n " << rpms[i][1] << "\n";
        const std::string top = Path("rpmbuild");
        fs::create_directories(top);
        std::ofstream(top + "/packages.spec") << spec.str();
        const std::string db = Path("root/" + dbpath);
        fs::create_directories(db);
        const std::string command =
            "cd " + Quote(top) + " && HOME=" + Quote(top) + " rpmbuild -bb --define " +
            Quote("_topdir " + top) + " --define '_build_id_links none' packages.spec" +
            " >build.log 2>&1 && HOME=" + Quote(top) + " rpm --dbpath " + Quote(db) +
            " -i --justdb --nodeps --noscripts --ignorearch --ignoreos" +
            " $(find RPMS -name '*.rpm') >>build.log 2>&1";
        if (Shell(command) != 0)
            return "building the rpm database failed:\n" +
                   kxtest::ReadWholeFile(top + "/build.log");
        return std::string();
    }

    const std::string source;
    const fs::path dir;
    int failedWhiteouts = 0;
};

struct Decoded {
    DumpValue hardware;
    DumpValue software;
};

class MachineReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(MachineReplay, InventoryMatchesTheMachine) {
    KX_REQUIRE_AGENT_HARNESS();
    MachineCopy machine(GetParam());
    time_t rpmBuilt = 0;
    const std::string problem = machine.Prepare(rpmBuilt);
    if (problem.find("shared capture missing") == 0)
        GTEST_SKIP() << problem;
    ASSERT_EQ("", problem);
    const time_t rpmDone = time(nullptr);

    kxtest::AgentHarness agent;
    agent.WriteInstallFile("linuxinventory.sh",
                           kxtest::ReadWholeFile(KX_SOURCE_DIR "/packaging/linuxinventory.sh"),
                           0755);
    ScriptedHttpServer server(
        {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    agent.WriteConfig("<Agent><Config><Server>127.0.0.1</Server><Port>" +
                      std::to_string(server.Port()) +
                      "</Port><User>u</User><Password>p</Password></Config></Agent>");
    // Commands first in the script's search path; the machine's trees over the real ones.
    agent.AddBind(machine.Path("bin"), "/usr/local/sbin");
    for (const char* tree : {"sys", "var/lib", "var/log", "run", "root"})
        agent.AddBind(machine.Path(std::string("root/") + tree), std::string("/") + tree);
    ASSERT_TRUE(machine.HidesCommands()) << "cannot make overlay whiteouts";
    agent.AddOverlay(machine.Path("hide/usr/bin"), "/usr/bin");
    agent.AddOverlay(machine.Path("hide/usr/sbin"), "/usr/sbin");
    // Trees below /usr (rpm's newer database place) join the host's, whose programs stay.
    if (fs::exists(machine.Path("root/usr/lib/sysimage")))
        agent.AddOverlay(machine.Path("root/usr/lib"), "/usr/lib");
    const fs::path proc(machine.Path("root/proc"));
    if (fs::exists(proc))
        for (fs::recursive_directory_iterator it(proc), end; it != end; ++it)
            if (fs::is_regular_file(it->status()))
                agent.AddBind(it->path().string(),
                              "/proc/" + fs::relative(it->path(), proc).string());
    agent.SetEnvironment({"TZ=UTC", "KX_ROOT=" + machine.Path("root"),
                          "KX_MACHINE=" + machine.Path(""), "KX_SHARED=" + kShared});
    const kxtest::AgentRunResult run = agent.Run(120);
    ASSERT_EQ(0, run.status) << run.err;

    Decoded files;
    bool haveHardware = false, haveSoftware = false;
    for (const RecordedRequest& request : server.Requests()) {
        if (request.method != "PUT")
            continue;
        const DumpValue file = DecodeDataFile(request.body);
        if (file["kind"].text == "hardware") {
            files.hardware = file["body"];
            haveHardware = true;
        } else {
            files.software = file["body"];
            haveSoftware = true;
        }
    }
    ASSERT_TRUE(haveHardware && haveSoftware) << run.out << run.err;
    const DumpValue& hw = files.hardware;
    const DumpValue& system = hw["system"];

    // Lists compared whole: each "kind: a | b | c" line of the expectation is one entry.
    std::map<std::string, std::vector<std::string>> expectedLists, actualLists;
    for (const DumpValue& cpu : hw["cpus"].items)
        actualLists["cpu"].push_back(
            Join({cpu["name"].text, Number(cpu["clockMHz"]), Number(cpu["coreCount"])}));
    for (const DumpValue& memory : hw["memoryModules"].items)
        actualLists["memory"].push_back(Number(memory["size"]));
    for (const DumpValue& disk : hw["physicalDisks"].items)
        actualLists["disk"].push_back(Join({disk["model"].text, Number(disk["sizeBytes"])}));
    for (const DumpValue& drive : hw["opticalDrives"].items)
        actualLists["optical"].push_back(Join({drive["deviceName"].text, drive["model"].text}));
    for (const DumpValue& volume : hw["logicalDisks"].items)
        actualLists["volume"].push_back(Join(
            {volume["mountPoint"].text, Number(volume["sizeBytes"]), Number(volume["freeBytes"])}));
    for (const DumpValue& video : hw["videoAdapters"].items)
        actualLists["video"].push_back(video["name"].text);
    // Adapters come in the order of the result directory's listing, which no one chose.
    for (const DumpValue& nic : hw["networkAdapters"].items)
        actualLists["adapter"].push_back(Join({nic["description"].text, nic["macAddress"].text,
                                               nic["ipAddress"].text, nic["subnetMask"].text}));

    const std::vector<DumpValue>& packages = files.software["software"].items;
    for (const std::string& line : Lines(kMachines + "/" + GetParam() + "/expected")) {
        const size_t colon = line.find(':');
        ASSERT_NE(std::string::npos, colon) << line;
        const std::string key = line.substr(0, colon);
        const std::string value = Trimmed(line.substr(colon + 1));
        if (key.compare(0, 7, "system.") == 0) {
            EXPECT_EQ(value, system[key.substr(7)].text) << key;
        } else if (key == "packages") {
            EXPECT_EQ(value, std::to_string(packages.size())) << "package count";
        } else if (key == "package") {
            // name version time; the time "rpm" stands for the moment the database was built.
            const std::vector<std::string> w = Words(value);
            ASSERT_EQ(3u, w.size()) << line;
            // The same name may come from two package systems (a deb that installs the snap).
            const DumpValue* found = nullptr;
            for (const DumpValue& package : packages)
                if (package["name"].text == w[0] && package["version"].text == w[1])
                    found = &package;
            ASSERT_NE(nullptr, found) << "package " << w[0] << " " << w[1] << " missing";
            const std::string when = Number((*found)["installTime"]);
            if (w[2] == "rpm") {
                EXPECT_GE(std::stoll(when), rpmBuilt) << w[0];
                EXPECT_LE(std::stoll(when), rpmDone) << w[0];
            } else {
                EXPECT_EQ(w[2], when) << w[0];
            }
        } else if (key == "login") {
            // The record's last-login fields as decoded: "user | time" (UTC), or "none".
            const std::string decoded =
                hw["lastLoginUser"].text.empty() && hw["lastLoginText"].text.empty() &&
                        Number(hw["lastLoginTime"]) == "0"
                    ? "none"
                    : Join({hw["lastLoginUser"].text, hw["lastLoginText"].text,
                            hw["lastLoginTimeIso"].text});
            EXPECT_EQ(value, decoded) << "last login in the record";
        } else if (key == "lastlogin") {
            const std::string file = agent.ReadWorkFile("result/lastlogin");
            EXPECT_EQ(value == "none" ? std::string() : value + "\n", file) << "lastlogin";
        } else {
            expectedLists[key].push_back(value);
        }
    }
    std::sort(actualLists["adapter"].begin(), actualLists["adapter"].end());
    std::sort(expectedLists["adapter"].begin(), expectedLists["adapter"].end());
    for (const char* kind : {"cpu", "memory", "disk", "optical", "volume", "video", "adapter"})
        EXPECT_EQ(expectedLists[kind], actualLists[kind]) << kind;
}

INSTANTIATE_TEST_SUITE_P(Recorded, MachineReplay, ::testing::ValuesIn(MachineNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace

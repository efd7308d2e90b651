// GCC 12 with sanitizers reports a false maybe-uninitialized in the std::function that <regex>
// builds; it lives in standard headers, so it is silenced for this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The shipped collection script on this machine, writing into a temporary result directory:
// the files it leaves must have the shapes the collectors read.
#include "LinuxTestSupport.h"
#include "hardware/Distribution.h"
#include "hardware/LinuxParsers.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// The script is run through the shell by this path, so it must be executable.
const std::string kScript = KX_SOURCE_DIR "/packaging/linuxinventory.sh";
// These are the same release fixtures the real-world test reads. Each subdirectory holds one
// distribution's files.
const std::string kReleases = KX_FIXTURE_DIR "/linux/realworld/release/";

using kxlinuxtest::ReadText;
using kxlinuxtest::TempDir;

// Splits on newlines; a last line without a newline is still kept, and empty lines in the middle
// come back as empty strings.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The environment string is pasted into the command unquoted, so values must hold no spaces or
// shell metacharacters. env sets them for the script alone, and timeout ends a hung run with a
// non-zero status. WEXITSTATUS turns the wait status from std::system into the exit code, which is
// non-zero if the cd fails.
int RunScript(const std::string& environment) {
    // From another directory, as the agent does; output of the script itself is not wanted.
    const std::string command =
        "cd / && env " + environment + " timeout 60 " + kScript + " >/dev/null 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
}

bool Have(const std::string& command) {
    // "command -v" exits with 0 only when the shell can find the command.
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LinuxScript, PassesShellcheck) {
    if (!Have("shellcheck"))
        GTEST_SKIP() << "shellcheck not installed";
    // shellcheck exits with 0 only when it reports nothing for the script.
    EXPECT_EQ(0, std::system(("shellcheck " + kScript).c_str()));
}

TEST(LinuxScript, RefusesADangerousResultDirectory) {
    for (const char* dir : {"/", "relative/result"})
        EXPECT_NE(0, RunScript(std::string("KX_RESULT_DIR=") + dir)) << dir;
}

TEST(LinuxScript, LeavesTheFilesTheCollectorsRead) {
    TempDir temp;
    const std::string result = (temp.path / "result").string();
    fs::create_directories(result);
    // Left by an earlier run for an adapter that is gone.
    std::ofstream(result + "/nic_gone0") << "ID_VENDOR_FROM_DATABASE=Old\n";
    std::ofstream(result + "/ip_gone0") << " inet 10.9.9.9/8 brd x\n";

    // If the script fails, none of the file checks below mean anything, so the test stops here.
    ASSERT_EQ(0, RunScript("KX_RESULT_DIR=" + result));
    auto file = [&result](const std::string& name) { return result + "/" + name; };

    EXPECT_FALSE(fs::exists(file("nic_gone0")));
    EXPECT_FALSE(fs::exists(file("ip_gone0")));
    EXPECT_FALSE(fs::exists(file("app_install"))) << "the package list carries the times";

    EXPECT_FALSE(ReadFirstLine(file("hostname")).empty());
    EXPECT_FALSE(ReadFirstLine(file("arch")).empty());
    MemoryEntry memory;
    EXPECT_TRUE(ParseMemTotal(ReadFirstLine(file("mem")), memory));
    EXPECT_GT(memory.size, 0);
    {
        // The braces close the stream once the CPU listing has been read.
        std::ifstream cpu(file("cpu"));
        EXPECT_FALSE(ParseCpuInfo(cpu).empty());
    }
    // DMI data must come through one of the two files unless this machine has no sysfs DMI
    // directory at all.
    EXPECT_TRUE(fs::exists(file("dmidecode")) || fs::exists(file("grep_sys_devices")) ||
                !fs::exists("/sys/devices/virtual/dmi/id"));

    // Every listing line in the shape its pattern needs.
    if (fs::exists(file("physical_disk"))) {
        // Each line must match in full, with quoted fields in this order; SIZE may be empty but
        // holds only digits.
        const std::regex pair(R"(^TYPE="[^"]*" MODEL="[^"]*" SIZE="[0-9]*" KNAME="[^"]*"$)");
        for (const std::string& line : Lines(ReadText(file("physical_disk"))))
            EXPECT_TRUE(std::regex_search(line, pair)) << line;
    }
    const std::vector<std::string> volumes = Lines(ReadText(file("logical_disk")));
    // A header plus at least one volume; the loop starts at 1 to skip the header.
    ASSERT_GE(volumes.size(), 2u);
    bool root = false;
    for (size_t i = 1; i < volumes.size(); ++i) {
        // No double spaces, because the script squeezes df output. The pattern wants device, type,
        // four numbers, a percentage and a mount path starting with '/'.
        EXPECT_EQ(std::string::npos, volumes[i].find("  ")) << volumes[i];
        const std::regex columns(R"(^\S+ \S+ [0-9]+ [0-9]+ [0-9]+ [0-9]+% /.*$)");
        EXPECT_TRUE(std::regex_search(volumes[i], columns)) << volumes[i];
        // The root volume is the line whose last two characters are " /", i.e. mount point exactly
        // "/".
        root = root || volumes[i].compare(volumes[i].size() - 2, 2, " /") == 0;
    }
    EXPECT_TRUE(root) << "no root file system";

    // A nic_/ip_ pair per own interface, addresses squeezed to single spaces; none for loopback.
    size_t interfaces = 0;
    for (const std::string& name : kxlinuxtest::OwnInterfaces()) {
        ++interfaces;
        EXPECT_TRUE(fs::exists(file("nic_" + name))) << name;
        // ASSERT here because the ip_ file is read on the next line.
        ASSERT_TRUE(fs::exists(file("ip_" + name))) << name;
        const std::string listing = ReadText(file("ip_" + name));
        EXPECT_EQ(std::string::npos, listing.find("  ")) << name;
    }
    EXPECT_FALSE(fs::exists(file("nic_lo")));
    EXPECT_GT(interfaces, 0u);

    // Install evidence in the two forms the system collector accepts.
    const std::string seconds = ReadFirstLine(file("os_install_1"));
    const std::string dateTime = ReadFirstLine(file("os_install_2"));
    // Either form passes: os_install_1 as a positive whole number of seconds with no leading zero,
    // or os_install_2 as exactly 14 digits.
    EXPECT_TRUE(std::regex_match(seconds, std::regex("[1-9][0-9]*")) ||
                std::regex_match(dateTime, std::regex("[0-9]{14}")))
        << "'" << seconds << "' '" << dateTime << "'";
    EXPECT_FALSE(DetectDistribution(file("os")).first.empty());

    // One "name version seconds" line per package.
    if (Have("dpkg-query") || Have("rpm")) {
        // Checked only where dpkg-query or rpm exists; the list must have more than 10 lines.
        const std::vector<std::string> packages = Lines(ReadText(file("app")));
        EXPECT_GT(packages.size(), 10u);
        size_t dated = 0;
        for (const std::string& line : packages) {
            EXPECT_TRUE(std::regex_match(line, std::regex(R"(\S+ \S+ [0-9]+)"))) << line;
            // A line ending in " 0" has no install time and is not counted as dated.
            if (line.compare(line.size() - 2, 2, " 0") != 0)
                ++dated;
        }
        // At least 95% must be dated: with 200 packages, 190 or more.
        EXPECT_GE(dated * 100, packages.size() * 95);
    }
}

// The release information of each distribution, arranged by the script, must give its name and
// version through the distribution rules.
TEST(LinuxScript, ArrangesReleaseFilesForTheDistributionRules) {
    struct Case {
        const char* release;
        const char* osName;
        const char* osVersion;
    };
    const Case cases[] = {
        {"ubuntu16", "Ubuntu 16.04.1 LTS", "16.04.1"},
        {"ubuntu24", "Ubuntu 24.04.3 LTS", "24.04.3"},
        {"linuxmint17", "Linux Mint 17.3 Rosa", "17.3"},
        {"debian8", "Debian 8.2", "8.2"},
        {"debian10", "Debian 10.11", "10.11"},
        {"centos5", "CentOS release 5.11 (Final)", "5.11"},
        {"centos7", "CentOS Linux release 7.1.1503 (Core)", "7.1.1503"},
        {"rhel6", "Red Hat Enterprise Linux Server release 6.5 (Santiago)", "6.5"},
        {"rhel7", "Red Hat Enterprise Linux Server release 7.0 (Maipo)", "7.0"},
        {"rhel8.6", "Red Hat Enterprise Linux 8.6 (Ootpa)", "8.6"},
        {"rhel9", "Red Hat Enterprise Linux 9.6 (Plow)", "9.6"},
        {"rocky9", "Rocky Linux release 9.3 (Blue Onyx)", "9.3"},
        {"almalinux10", "AlmaLinux release 10.0 (Purple Lion)", "10.0"},
        {"oracle7", "Oracle Linux Server release 7.5", "7.5"},
        {"fedora19", "Fedora release 19 (Schrödinger’s Cat)", "19"},
        {"fedora42", "Fedora release 42 (Forty Two)", "42"},
        {"amazon2023", "Amazon Linux 2023", "2023"},
        {"opensuse15", "openSUSE Leap 15.2", "15.2"},
        {"opensuse42", "openSUSE Leap 42.1 (x86_64)", "42.1"},
        {"sles12", "SUSE Linux Enterprise Server 12 SP1", "12.1"},
        {"arch", "Arch Linux", ""},
        {"gentoo", "Gentoo Base System release 2.2", "2.2"},
        {"alpine", "Alpine Linux 3.23.2", "3.23.2"},
        {"slackware14", "Slackware 14.1", "14.1"},
        {"mageia5", "Mageia 5", "5"},
        {"debian13", "Debian 13.1", "13.1"},
        {"centosstream9", "CentOS Stream 9", "9"},
        {"centosstream10", "CentOS Stream 10", "10"},
        {"rhel10", "Red Hat Enterprise Linux 10.0 (Coughlan)", "10.0"},
        {"rocky10", "Rocky Linux 10.0 (Red Quartz)", "10.0"},
        {"almalinux9", "AlmaLinux 9.1 (Lime Lynx)", "9.1"},
        {"openeuler20.03", "openEuler 20.03", "20.03"},
        {"opensuse-tumbleweed", "openSUSE Tumbleweed", "20230108"},
        {"sles15sp5", "SUSE Linux Enterprise Server 15 SP5", "15.5"},
        {"raspbian9", "Raspbian GNU/Linux 9 (stretch)", "9"},
        {"linuxmint20", "Linux Mint 20", "20"},
        {"oracle9", "Oracle Linux Server release 9.4", "9.4"},
        {"oracle10", "Oracle Linux Server release 10.0", "10.0"},
        {"amazon2", "Amazon Linux release 2 (Karoo)", "2"},
        {"sles15sp6", "SUSE Linux Enterprise Server 15 SP6", "15.6"},
        {"fedora41", "Fedora release 41 (Forty One)", "41"},
        {"raspios12", "Debian 12.8", "12.8"},
        {"linuxmint22", "Linux Mint 22", "22"},
        {"kylin10sp3", "Kylin Linux Advanced Server release V10 (Lance)", "10"},
        {"photon5", "VMware Photon OS 5.0", "5.0"},
        {"nixos24.11", "NixOS 24.11 (Vicuna)", "24.11"},
        // A redhat-release of the distribution it was rebuilt from names another system.
        {"tencentos3.1", "TencentOS Server 3.1 (Final)", "3.1"},
    };
    // Each case gets a fresh temporary root holding only its distribution's files, so nothing from
    // an earlier case is left behind.
    for (const Case& c : cases) {
        TempDir temp;
        const fs::path root = temp.path / "root";
        fs::create_directories(root / "etc");
        fs::create_directories(root / "usr/lib");
        // Each fixture is copied to etc under its own name, except two names that stand for other
        // places: "os-release__usr-lib" goes to usr/lib/os-release, and
        // "upstream-release_lsb-release" goes to etc/upstream-release/lsb-release.
        for (fs::directory_iterator it(kReleases + c.release), end; it != end; ++it) {
            const std::string name = it->path().filename().string();
            fs::path target = root / "etc" / name;
            if (name == "os-release__usr-lib")
                target = root / "usr/lib/os-release";
            else if (name == "upstream-release_lsb-release") // Mint's record of its Ubuntu base
                target = root / "etc/upstream-release/lsb-release";
            // Needed for the upstream-release subdirectory, which the setup above does not make.
            fs::create_directories(target.parent_path());
            // copy_file throws by default when the target exists; the fresh root per case prevents
            // that.
            fs::copy_file(it->path(), target);
        }
        const std::string result = (temp.path / "result").string();
        // KX_PARTS=release limits the run to the release step, and KX_ROOT makes the script read
        // the temporary root instead of the machine's own files.
        ASSERT_EQ(
            0, RunScript("KX_PARTS=release KX_ROOT=" + root.string() + " KX_RESULT_DIR=" + result))
            << c.release;
        // The script's arranged os file goes through the same rules as on a real host.
        const auto detected = DetectDistribution(result + "/os");
        EXPECT_EQ(c.osName, detected.first) << c.release;
        EXPECT_EQ(c.osVersion, detected.second) << c.release;
    }
}

// The most recent login, from login records as the hosts' tools print them: wtmp through last,
// wtmpdb, lastlog2. Each source's tool is a stub printing the record, in a private mount
// namespace where /var/log and /var/lib hold only that source's database.
TEST(LinuxScript, WritesTheMostRecentLogin) {
    // Bind mounts need root, and unshare keeps them private to the child.
    if (geteuid() != 0 || !Have("unshare"))
        GTEST_SKIP() << "needs root and unshare";
    const std::string shared = KX_SOURCE_DIR "/../shared/realworld/login/";
    const std::string database[] = {"log/wtmp", "lib/wtmpdb/wtmp.db", "lib/lastlog/lastlog2.db"};
    struct Case {
        const char* name;
        // Records of last, wtmpdb and lastlog2 ("@file" reads a capture); empty: no database.
        std::string records[3];
        const char* expected; // the "lastlogin" line; empty: no file
    };
    const Case cases[] = {
        {"still logged in",
         {"@last-F_ubuntu20.04_gone-no-logout_down.txt", "", ""},
         "kbrazil,Jan 05 20:03 2021"},
        {"boot records between logins",
         {"@last-wF_centos7.7_crash-reboot-full-times.txt", "", ""},
         "kbrazil,Jan 05 14:29 2021"},
        {"clock set back: the newest record counts, not the latest time",
         {"@last-wixF_centos7.7_runlevel-shutdown-negative-duration.txt", "", ""},
         "root,Jun 19 14:18 2023"},
        {"lastlog2: the latest of the users",
         {"", "", "@lastlog_ubuntu20.04_k8s-node_never-logged-in.txt"},
         "ubuntu,Feb 11 19:22 2022"},
        {"boots only",
         {"reboot   system boot  6.1.0-13-amd64   Mon Nov  6 09:12:01 2023   still running\n\n"
          "wtmp begins Mon Nov  6 09:12:01 2023\n",
          "", ""},
         ""},
        {"wtmpdb newer than lastlog2",
         {"",
          "admin    pts/1    10.0.0.9         Tue Mar  4 08:05:12 2025 - Tue Mar  4 09:00:00 2025  "
          "(00:54)\n",
          "Username         Port     From                                       Latest\n"
          "root             tty1                                                Sun Mar  2 "
          "10:00:00 +0000 2025\n"},
         "admin,Mar 04 08:05 2025"},
    };
    for (const Case& c : cases) {
        TempDir temp;
        // bin holds the stub tools and var stands in for /var. log and lib are asked for even when
        // no database goes into them, since both are bind-mounted below.
        const std::string bin = temp.Sub("bin"), var = temp.Sub("var");
        temp.Sub("var/log");
        temp.Sub("var/lib");
        const char* tools[] = {"last", "wtmpdb", "lastlog2"};
        for (int i = 0; i < 3; ++i) {
            // An empty record means no stub and no database file for that source, so the script
            // sees it as absent.
            if (c.records[i].empty())
                continue;
            std::string text = c.records[i];
            // A leading '@' names a capture file; if it is missing, GTEST_SKIP ends the whole
            // test.
            if (text[0] == '@') {
                text = ReadText(shared + text.substr(1));
                if (text.empty())
                    GTEST_SKIP() << "login captures missing under " << shared;
            }
            kxlinuxtest::WriteFile(temp.Sub("records") + "/" + tools[i], text);
            // Each stub ignores its arguments and prints the stored record text, standing in for
            // that tool's output.
            kxlinuxtest::WriteFile(bin + "/" + tools[i], "#!/bin/sh\ncat " +
                                                             (temp.path / "records").string() +
                                                             "/" + tools[i] + "\n");
            fs::permissions(bin + "/" + tools[i], fs::perms(0755));
            fs::create_directories(fs::path(var + "/" + database[i]).parent_path());
            // The database file only needs to exist; the stubs never read its content.
            kxlinuxtest::WriteFile(var + "/" + database[i], "records\n");
        }
        const std::string result = (temp.path / "result").string();
        const std::string mounts = "mount --bind " + bin + " /usr/local/sbin && mount --bind " +
                                   var + "/log /var/log && mount --bind " + var +
                                   "/lib /var/lib && KX_PARTS=lastlogin KX_RESULT_DIR=" + result +
                                   " " + kScript;
        // --propagation private keeps the bind mounts from reaching the host. The command is
        // single-quoted, so no path in it may hold a single quote.
        ASSERT_EQ(0, std::system(("unshare --mount --propagation private sh -c '" + mounts +
                                  "' >/dev/null 2>&1")
                                     .c_str()))
            << c.name;
        const std::string written = ReadText(result + "/lastlogin");
        // A non-empty expectation must be the file's whole content plus its newline. An empty one
        // must read as empty, which covers a run that writes no lastlogin file.
        EXPECT_EQ(std::string(c.expected) + (*c.expected ? "\n" : ""), written) << c.name;
    }
}

} // namespace

// The collectors read through CHWInfoManager from whole result directories: real output of
// machines, hand-made directories for what no machine here shows, and damaged files.
#include "LinuxTestSupport.h"
#include "hardware/HWInfoManager.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sys/stat.h>

namespace fs = boost::filesystem;

namespace {

// Times are expected in UTC: LinuxParsersTest.cpp, linked into the same program, sets TZ.

const std::string kFixtures = KX_FIXTURE_DIR "/linux/";

// Runs a whole collection with the same directory as result and output directory. The manager
// fills the local record through the pointer and is destroyed before the record is returned.
HardwareRecord CollectFrom(const std::string &resultDir) {
    HardwareRecord record;
    CHWInfoManager manager(resultDir, resultDir, &record);
    manager.Collect();
    return record;
}

// A set, so comparisons ignore the order of adapters in the record. Duplicate descriptions
// collapse, which is why some tests also check networkAdapters.size().
std::set<std::string> Descriptions(const HardwareRecord &record) {
    std::set<std::string> out;
    for (const NetworkAdapterEntry &adapter : record.networkAdapters)
        out.insert(adapter.description);
    return out;
}

// Returns the first adapter with exactly that description, or nullptr, so callers assert before
// dereferencing.
const NetworkAdapterEntry *Adapter(const HardwareRecord &record, const std::string &description) {
    for (const NetworkAdapterEntry &adapter : record.networkAdapters)
        if (adapter.description == description)
            return &adapter;
    return nullptr;
}

using kxlinuxtest::TempDir;
using kxlinuxtest::WriteFile;

// This machine's own output, as the collection script left it.
TEST(LinuxCollectors, Debian12VirtualMachine) {
    const HardwareRecord record = CollectFrom(kFixtures + "debian12-vm");

    // Every collection yields exactly one system entry, even from an empty or missing directory,
    // as later tests show.
    ASSERT_EQ(1u, record.systems.size());
    const SystemEntry &system = record.systems[0];
    EXPECT_EQ("", system.manufacturer) << "no DMI table in this machine";
    EXPECT_EQ("", system.serialNumber);
    EXPECT_EQ("vm", system.hostName);
    EXPECT_EQ("", system.domainName);
    EXPECT_EQ("x86_64", system.architecture);
    EXPECT_EQ("debian12-vm", system.collectionName);
    EXPECT_EQ("Debian 12.11", system.osName);
    EXPECT_EQ("12.11", system.osVersion);
    EXPECT_EQ("20250520000000", system.osInstallDate);
    EXPECT_EQ("", system.spareFlag);

    ASSERT_EQ(1u, record.cpus.size());
    EXPECT_EQ("Intel(R) Xeon(R) Processor", record.cpus[0].name);
    EXPECT_EQ(2600, record.cpus[0].clockMHz);
    EXPECT_EQ(2, record.cpus[0].coreCount);

    ASSERT_EQ(1u, record.memoryModules.size());
    // The single memory module holds the MemTotal figure in kB as written, as the tests with 2048
    // kB show.
    EXPECT_EQ(24683612, record.memoryModules[0].size);

    ASSERT_EQ(2u, record.physicalDisks.size());
    EXPECT_EQ(274877906944u, record.physicalDisks[1].sizeBytes);
    EXPECT_TRUE(record.opticalDrives.empty());

    ASSERT_EQ(1u, record.logicalDisks.size());
    EXPECT_EQ("/", record.logicalDisks[0].mountPoint);
    EXPECT_EQ(270553174016u, record.logicalDisks[0].sizeBytes);
    EXPECT_EQ(85281267712u, record.logicalDisks[0].freeBytes);

    EXPECT_TRUE(record.videoAdapters.empty());

    // The description joins the vendor and model text from the nic_ file and adds the interface
    // name in parentheses; an interface without that text is just "(name)".
    EXPECT_EQ((std::set<std::string>{"Red Hat, Inc. Virtio 1.0 network device (eth0)", "(ifb0)",
                                     "(ifb1)", "(lo)"}),
              Descriptions(record));
    const NetworkAdapterEntry *eth0 =
        Adapter(record, "Red Hat, Inc. Virtio 1.0 network device (eth0)");
    ASSERT_NE(nullptr, eth0);
    EXPECT_EQ("02:fc:00:00:00:01", eth0->macAddress);
    EXPECT_EQ("192.0.2.2", eth0->ipAddress);
    EXPECT_EQ("255.255.255.0", eth0->subnetMask);
    EXPECT_EQ(1, eth0->present);
    const NetworkAdapterEntry *lo = Adapter(record, "(lo)");
    ASSERT_NE(nullptr, lo);
    EXPECT_EQ("127.0.0.1", lo->ipAddress);
    EXPECT_EQ("255.0.0.0", lo->subnetMask);
    EXPECT_EQ("", lo->macAddress) << "link/loopback is not an ether line";
}

// Hand-made: two sockets, dmidecode, a fully qualified host name, old ifconfig, an optical drive.
TEST(LinuxCollectors, TwoSocketServer) {
    const HardwareRecord record = CollectFrom(kFixtures + "server-2socket");

    ASSERT_EQ(1u, record.systems.size());
    const SystemEntry &system = record.systems[0];
    EXPECT_EQ("Dell Inc.", system.manufacturer) << "grep_sys_devices must not be read";
    EXPECT_EQ("PowerEdge R640", system.model);
    EXPECT_EQ("7XJ2K93", system.serialNumber);
    EXPECT_EQ("4c4c4544-0058-4a10-8032-b7c04f4b3933", system.uuid);
    // A fully qualified host name is split at its first dot into host and domain.
    EXPECT_EQ("db01", system.hostName);
    EXPECT_EQ("example.com", system.domainName);
    EXPECT_EQ("Red Hat Enterprise Linux release 8.5 (Ootpa)", system.osName);
    EXPECT_EQ("8.5", system.osVersion);
    EXPECT_EQ("20200913122640", system.osInstallDate);

    // One entry per physical package, each with its own model name and core count.
    ASSERT_EQ(2u, record.cpus.size());
    EXPECT_EQ("Intel(R) Xeon(R) CPU E5-2620 v4 @ 2.10GHz", record.cpus[0].name);
    EXPECT_EQ(2100, record.cpus[0].clockMHz);
    EXPECT_EQ(8, record.cpus[0].coreCount);
    EXPECT_EQ("Intel(R) Xeon(R) CPU E5-2630 v4 @ 2.20GHz", record.cpus[1].name);
    EXPECT_EQ(10, record.cpus[1].coreCount);

    ASSERT_EQ(1u, record.memoryModules.size());
    EXPECT_EQ(196608000, record.memoryModules[0].size);

    ASSERT_EQ(2u, record.physicalDisks.size());
    EXPECT_EQ("Dell Ent NVMe v2 AGN MU U.2 1.6TB", record.physicalDisks[1].model);
    // The optical drive goes to its own list, apart from physicalDisks.
    ASSERT_EQ(1u, record.opticalDrives.size());
    EXPECT_EQ("sr0", record.opticalDrives[0].deviceName);

    ASSERT_EQ(3u, record.logicalDisks.size());
    EXPECT_EQ("/home", record.logicalDisks[2].mountPoint);
    EXPECT_EQ(1130173304832u, record.logicalDisks[2].freeBytes);

    ASSERT_EQ(1u, record.videoAdapters.size());
    EXPECT_EQ("Matrox Electronics Systems Ltd. Integrated Matrox G200eW3 Graphics Controller "
              "(rev 04)",
              record.videoAdapters[0].name);

    // The old ifconfig dialect supplies the upper-case MAC address and the mask from the "inet
    // addr" line.
    const NetworkAdapterEntry *eno1 = Adapter(
        record, "Broadcom Inc. and subsidiaries NetXtreme BCM5720 Gigabit Ethernet PCIe (eno1)");
    ASSERT_NE(nullptr, eno1);
    EXPECT_EQ("00:0C:29:AA:BB:CC", eno1->macAddress);
    EXPECT_EQ("10.0.0.5", eno1->ipAddress);
    EXPECT_EQ("255.255.0.0", eno1->subnetMask);
    EXPECT_EQ(2u, record.networkAdapters.size());
}

// One listing per dialect: hand-made ones and this machine's own ifconfig output.
TEST(LinuxCollectors, AddressListingFiles) {
    struct Case {
        const char *file;
        const char *mac;
        const char *ip;
        const char *mask;
    };
    const Case cases[] = {
        {"ifconfig-old.txt", "00:0C:29:AA:BB:CC", "10.0.0.5", "255.255.0.0"},
        {"ifconfig-new.txt", "00:0c:29:aa:bb:cc", "10.0.0.5", "255.255.0.0"},
        {"ip-addr.txt", "52:54:00:12:34:56", "192.168.1.10", "255.255.255.0"},
        {"ifconfig-new-debian12-vm-eth0.txt", "02:fc:00:00:00:01", "192.0.2.2", "255.255.255.0"},
        // Nothing follows the loopback mask, and the pattern wants a space after it.
        {"ifconfig-new-debian12-vm-lo.txt", "", "", ""},
    };
    // Each case writes an empty nic_x and the listing as ip_x, so the record has one adapter whose
    // addresses come only from that listing. The ip addr form gives a prefix length, which becomes
    // a dotted mask: /24 turns into 255.255.255.0.
    for (const Case &c : cases) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        WriteFile(result + "/nic_x", "");
        WriteFile(result + "/ip_x", kxlinuxtest::ReadText(kFixtures + "net/" + c.file));
        const HardwareRecord record = CollectFrom(result);
        ASSERT_EQ(1u, record.networkAdapters.size()) << c.file;
        EXPECT_EQ(c.mac, record.networkAdapters[0].macAddress) << c.file;
        EXPECT_EQ(c.ip, record.networkAdapters[0].ipAddress) << c.file;
        EXPECT_EQ(c.mask, record.networkAdapters[0].subnetMask) << c.file;
    }
}

TEST(LinuxCollectors, CpuInfoFiles) {
    struct Case {
        const char *file;
        size_t packages;
    };
    const Case cases[] = {
        {"cpuinfo/two-socket.txt", 2},
        // No "model name": the processor has no entry.
        {"cpuinfo/arm-no-model-name.txt", 0},
        {"debian12-vm/cpu", 1},
    };
    // Each fixture is copied in as the cpu file. The expected count is the number of entries, one
    // per physical package that has a model name.
    for (const Case &c : cases) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        WriteFile(result + "/cpu", kxlinuxtest::ReadText(kFixtures + c.file));
        EXPECT_EQ(c.packages, CollectFrom(result).cpus.size()) << c.file;
    }
}

TEST(LinuxCollectors, SystemIdentityFallsBackToTheSysAttributes) {
    struct Case {
        const char *name;
        const char *dmidecode; // nullptr: no file
        const char *sysDevices;
        const char *manufacturer;
        const char *model;
        const char *serial;
    };
    // The rows show that dmidecode wins whenever it yields a serial number. Otherwise each
    // attribute present in grep_sys_devices replaces the matching field, and fields with no
    // attribute keep dmidecode's value. Among several Manufacturer lines the last one counts.
    const Case cases[] = {
        {"no dmidecode", nullptr,
         "/sys/devices/virtual/dmi/id/sys_vendor:QEMU\n"
         "/sys/devices/virtual/dmi/id/product_name:Standard PC (Q35 + ICH9, 2009)\n",
         "QEMU", "Standard PC (Q35 + ICH9, 2009)", ""},
        {"dmidecode failed", "# dmidecode 3.4\n/dev/mem: No such file or directory\n",
         "/sys/devices/virtual/dmi/id/sys_vendor:QEMU\n", "QEMU", "", ""},
        {"model only replaced by the attribute", "\tProduct Name: Box\n",
         "/sys/devices/virtual/dmi/id/product_name:Other Box\n", "", "Other Box", ""},
        {"model kept when the attribute is absent", "\tProduct Name: Box\n",
         "/sys/devices/virtual/dmi/id/sys_vendor:Maker\n", "Maker", "Box", ""},
        {"serial alone keeps dmidecode", "\tSerial Number: S1\n",
         "/sys/devices/virtual/dmi/id/sys_vendor:Maker\n", "", "", "S1"},
        {"last Manufacturer line wins", "\tManufacturer: A\n\tManufacturer: B\n", "", "B", "", ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        // A null entry means no dmidecode file is written at all.
        if (c.dmidecode != nullptr)
            WriteFile(result + "/dmidecode", c.dmidecode);
        WriteFile(result + "/grep_sys_devices", c.sysDevices);
        const HardwareRecord record = CollectFrom(result);
        ASSERT_EQ(1u, record.systems.size()) << c.name;
        EXPECT_EQ(c.manufacturer, record.systems[0].manufacturer) << c.name;
        EXPECT_EQ(c.model, record.systems[0].model) << c.name;
        EXPECT_EQ(c.serial, record.systems[0].serialNumber) << c.name;
        EXPECT_EQ("", record.systems[0].collectionName) << c.name;
    }
}

TEST(LinuxCollectors, DomainNameFileOnlyWithoutADottedHostName) {
    struct Case {
        const char *hostname;
        const char *domainname;
        const char *host;
        const char *domain;
    };
    // A dotted host name is split at its first dot and the domainname file is then ignored. A host
    // name without a dot, or with nothing after it, takes the domain from the file verbatim,
    // "(none)" included. Surrounding spaces are trimmed, and only the hostname file's first line
    // is read.
    const Case cases[] = {
        {"web01.corp.lan\n", "other\n", "web01", "corp.lan"},
        {"web01\n", "corp.lan\n", "web01", "corp.lan"},
        {"web01.\n", "(none)\n", "web01", "(none)"},
        {"  web01  \nsecond\n", "", "web01", ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        WriteFile(result + "/hostname", c.hostname);
        WriteFile(result + "/domainname", c.domainname);
        const HardwareRecord record = CollectFrom(result);
        ASSERT_EQ(1u, record.systems.size());
        EXPECT_EQ(c.host, record.systems[0].hostName) << c.hostname;
        EXPECT_EQ(c.domain, record.systems[0].domainName) << c.hostname;
    }
}

TEST(LinuxCollectors, EmptyResultDirectoryGivesOnlyTheSystemEntry) {
    TempDir dir;
    const HardwareRecord record = CollectFrom(dir.Sub("result"));
    ASSERT_EQ(1u, record.systems.size());
    // With no files the install date is time zero in the same 14-digit form, not an empty string.
    EXPECT_EQ("19700101000000", record.systems[0].osInstallDate);
    EXPECT_EQ("", record.systems[0].osName);
    EXPECT_TRUE(record.cpus.empty());
    EXPECT_TRUE(record.memoryModules.empty());
    EXPECT_TRUE(record.physicalDisks.empty());
    EXPECT_TRUE(record.logicalDisks.empty());
    EXPECT_TRUE(record.videoAdapters.empty());
    EXPECT_TRUE(record.networkAdapters.empty());
}

TEST(LinuxCollectors, MissingResultDirectoryGivesOnlyTheSystemEntry) {
    TempDir dir;
    // A directory that does not exist is treated like an empty one and raises nothing, unlike the
    // unsearchable one in a later test.
    const HardwareRecord record = CollectFrom((dir.path / "absent").string());
    EXPECT_EQ(1u, record.systems.size());
    EXPECT_TRUE(record.networkAdapters.empty());
}

TEST(LinuxCollectors, EveryNicEntryGivesOneAdapter) {
    TempDir dir;
    const std::string result = dir.Sub("result");
    // Each nic_ entry, file or directory, gives one adapter. ip_docker0 has no nic_ partner and
    // gives none, and the bare "nic" name is not an interface.
    WriteFile(result + "/nic_eth0", "ID_VENDOR_FROM_DATABASE=Intel Corporation\n"
                                    "ID_MODEL_FROM_DATABASE=82540EM Gigabit Ethernet Controller\n");
    WriteFile(result + "/ip_eth0", " link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n"
                                   " inet 192.168.1.10/24 brd 192.168.1.255 scope global eth0\n");
    WriteFile(result + "/nic_wlan0", "");
    WriteFile(result + "/ip_docker0", " inet 172.17.0.1/16 brd 172.17.255.255 scope global\n");
    WriteFile(result + "/nic", "bare prefix names no interface\n");
    fs::create_directory(result + "/nic_br0");

    const HardwareRecord record = CollectFrom(result);
    EXPECT_EQ((std::set<std::string>{"Intel Corporation 82540EM Gigabit Ethernet Controller (eth0)",
                                     "(wlan0)", "(br0)"}),
              Descriptions(record));
    const NetworkAdapterEntry *eth0 =
        Adapter(record, "Intel Corporation 82540EM Gigabit Ethernet Controller (eth0)");
    ASSERT_NE(nullptr, eth0);
    EXPECT_EQ("52:54:00:12:34:56", eth0->macAddress);
    EXPECT_EQ("192.168.1.10", eth0->ipAddress);
    EXPECT_EQ("255.255.255.0", eth0->subnetMask);
    // These files carry no DHCP, wireless or gateway data, and those fields stay 0 or empty.
    EXPECT_EQ(0, eth0->dhcpEnabled);
    EXPECT_EQ(0, eth0->wireless);
    EXPECT_EQ("", eth0->gateway);
    const NetworkAdapterEntry *wlan0 = Adapter(record, "(wlan0)");
    ASSERT_NE(nullptr, wlan0);
    EXPECT_EQ("", wlan0->ipAddress) << "missing ip_ file leaves the addresses empty";
}

TEST(LinuxCollectors, HardwareXmlSelectsThePropertyListPath) {
    // Any entry named hardware.xml sends collection down the property-list path, so the Linux
    // collectors never read hostname or mem. A link to nothing counts too, so presence is judged
    // on the entry itself and not on its target.
    for (const char *kind : {"file", "directory", "dangling link"}) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        WriteFile(result + "/hostname", "web01\n");
        WriteFile(result + "/mem", "MemTotal: 1024 kB\n");
        const std::string marker = result + "/hardware.xml";
        if (std::string(kind) == "file")
            WriteFile(marker, "");
        else if (std::string(kind) == "directory")
            fs::create_directory(marker);
        else
            fs::create_symlink(result + "/nowhere", marker);
        const HardwareRecord record = CollectFrom(result);
        EXPECT_TRUE(record.memoryModules.empty()) << kind;
        for (const SystemEntry &system : record.systems)
            EXPECT_NE("web01", system.hostName) << kind << ": Linux collectors ran";
    }
}

TEST(LinuxCollectors, UnsearchableResultDirectoryRaises) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root searches every directory";
    TempDir dir;
    const std::string result = dir.Sub("result");
    // With no permissions a non-root user cannot list the directory, and Collect lets the
    // filesystem_error through.
    fs::permissions(result, fs::no_perms);
    HardwareRecord record;
    CHWInfoManager manager(result, result, &record);
    EXPECT_THROW(manager.Collect(), fs::filesystem_error);
    // Restores permissions so the temporary directory can be removed. EXPECT_THROW does not end
    // the test, so this line runs even when the expectation fails.
    fs::permissions(result, fs::owner_all);
}

// Damaged files spoil only their own part of the record.
TEST(LinuxCollectors, GarbageFilesLeaveTheRestOfTheRecord) {
    // Seeded so the megabyte of random bytes is the same on every run.
    std::mt19937 random(20261212);
    std::string binary(1 << 20, '\0');
    for (char &c : binary)
        c = static_cast<char>(random());
    // 8 MiB with no newline anywhere.
    const std::string longLine(8 << 20, 'x');
    std::string manySeparators;
    for (int i = 0; i < 200000; ++i)
        manySeparators += "a b:c=d \"TYPE=\" ";
    std::string regexBait;
    // The disk-line prefix repeated without ever closing, the input on which a backtracking ".*"
    // search does the most work.
    for (int i = 0; i < 4000; ++i)
        regexBait += "TYPE=\"disk\" MODEL=\"";
    // 38 digits, far beyond any 64-bit integer.
    const std::string overflow = "99999999999999999999999999999999999999";

    // Every damaged file gets the same content. Afterwards hostname, arch and the eth0 pair are
    // written sound and must come through intact.
    const char *files[] = {
        "dmidecode", "grep_sys_devices", "os",           "os_install_1", "os_install_2", "cpu",
        "mem",       "physical_disk",    "logical_disk", "video",        "nic_bad",      "ip_bad"};
    const std::pair<const char *, std::string> contents[] = {
        {"binary", binary},
        {"one 8 MB line", longLine},
        {"separators everywhere", manySeparators},
        {"pattern prefix repeated", regexBait + "\n" + regexBait},
        {"overflowing numbers", "MemTotal: " + overflow + " kB\nphysical id: " + overflow +
                                    "\nmodel name: M\ncpu MHz: " + overflow + "\ncpu cores: -" +
                                    overflow + "\n"},
        {"empty", ""},
        {"newlines only", std::string(100000, '\n')},
    };
    for (const auto &content : contents) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        for (const char *file : files)
            WriteFile(result + "/" + file, content.second);
        WriteFile(result + "/hostname", "survivor.example\n");
        WriteFile(result + "/arch", "x86_64\n");
        WriteFile(result + "/nic_eth0", "ID_VENDOR_FROM_DATABASE=V\nID_MODEL_FROM_DATABASE=M\n");
        WriteFile(result + "/ip_eth0", " inet 10.0.0.1/8 brd x\n");

        const HardwareRecord record = CollectFrom(result);
        ASSERT_EQ(1u, record.systems.size()) << content.first;
        // The host name is still cut at its first dot.
        EXPECT_EQ("survivor", record.systems[0].hostName) << content.first;
        EXPECT_EQ("x86_64", record.systems[0].architecture) << content.first;
        // Whatever the install files hold, the date keeps its 14-character form.
        EXPECT_EQ(14u, record.systems[0].osInstallDate.size()) << content.first;
        const NetworkAdapterEntry *eth0 = Adapter(record, "V M (eth0)");
        ASSERT_NE(nullptr, eth0) << content.first;
        EXPECT_EQ("10.0.0.1", eth0->ipAddress) << content.first;
        // Two adapters: eth0, and the one named by the damaged nic_bad file.
        EXPECT_EQ(2u, record.networkAdapters.size()) << content.first;
    }
}

TEST(LinuxCollectors, OverflowingNumbersSaturate) {
    TempDir dir;
    const std::string result = dir.Sub("result");
    const std::string overflow = "99999999999999999999999";
    WriteFile(result + "/mem", "MemTotal: " + overflow + " kB\n");
    WriteFile(result + "/cpu", "physical id: " + overflow + "\nmodel name: M\ncpu MHz: " +
                                   overflow + "\ncpu cores: -" + overflow + "\n");
    WriteFile(result + "/physical_disk",
              "TYPE=\"disk\" MODEL=\"m\" SIZE=\"" + overflow + "\" KNAME=\"sda\"\n");
    const HardwareRecord record = CollectFrom(result);
    ASSERT_EQ(1u, record.memoryModules.size());
    // Numbers too large for their field clamp to its limit. The 32-bit fields go to INT32_MAX, or
    // to INT32_MIN for the negative core count, and the disk size goes to INT64_MAX rather than
    // the largest uint64_t.
    EXPECT_EQ(INT32_MAX, record.memoryModules[0].size);
    ASSERT_EQ(1u, record.cpus.size());
    EXPECT_EQ(INT32_MAX, record.cpus[0].clockMHz);
    EXPECT_EQ(INT32_MIN, record.cpus[0].coreCount);
    ASSERT_EQ(1u, record.physicalDisks.size());
    EXPECT_EQ(static_cast<uint64_t>(INT64_MAX), record.physicalDisks[0].sizeBytes);
}

// Whatever stands under a result file's name, the collectors return at once: a FIFO (opening it
// would wait for a writer), a link to an endless device, a directory, a 1 GiB file of one line.
// Each costs only its own fields.
TEST(LinuxCollectors, FilesOfAnyTypeAndSizeCostOnlyTheirOwnFields) {
    // Every file the collectors read except arch, mem and the eth0 pair, which stay sound to show
    // that the rest of the record still fills.
    const char *hostile[] = {"dmidecode",     "grep_sys_devices", "hostname",      "domainname",
                             "os",            "os_install_1",     "os_install_2",  "cpu",
                             "physical_disk", "logical_disk",     "video",         "nic_bad",
                             "ip_bad",        "lastlogin"};
    const char *kinds[] = {"fifo", "link to /dev/zero", "directory", "1 GiB single line"};
    // kind is copied into a std::string so the comparisons below compare text rather than
    // pointers.
    for (const std::string kind : kinds) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        for (const char *name : hostile) {
            const std::string path = result + "/" + name;
            if (kind == "fifo") {
                // The FIFO must be created, or the case would test nothing.
                ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
            } else if (kind == "link to /dev/zero") {
                fs::create_symlink("/dev/zero", path);
            } else if (kind == "directory") {
                fs::create_directory(path);
            } else {
                WriteFile(path, "");
                fs::resize_file(path, uintmax_t(1) << 30); // sparse: takes no space
            }
        }
        WriteFile(result + "/arch", "x86_64\n");
        WriteFile(result + "/mem", "MemTotal: 2048 kB\n");
        WriteFile(result + "/nic_eth0", "ID_VENDOR_FROM_DATABASE=V\nID_MODEL_FROM_DATABASE=M\n");
        WriteFile(result + "/ip_eth0", " link/ether 52:54:00:00:00:01 brd x\n inet 10.0.0.1/8 brd x\n");

        const HardwareRecord record = CollectFrom(result);
        ASSERT_EQ(1u, record.systems.size()) << kind;
        const SystemEntry &system = record.systems[0];
        // Each hostile file leaves only its own fields empty: host name, manufacturer, OS name,
        // and the lists built from the cpu, disk and video files.
        EXPECT_EQ("", system.hostName) << kind;
        EXPECT_EQ("", system.manufacturer) << kind;
        EXPECT_EQ("", system.osName) << kind;
        EXPECT_EQ("x86_64", system.architecture) << kind;
        ASSERT_EQ(1u, record.memoryModules.size()) << kind;
        EXPECT_EQ(2048, record.memoryModules[0].size) << kind;
        EXPECT_TRUE(record.cpus.empty() && record.physicalDisks.empty() &&
                    record.logicalDisks.empty() && record.videoAdapters.empty())
            << kind;
        EXPECT_EQ("", record.lastLoginUser) << kind;
        // nic_bad still counts as an interface whatever its type, but its addresses stay empty
        // because ip_bad gave nothing.
        EXPECT_EQ((std::set<std::string>{"V M (eth0)", "(bad)"}), Descriptions(record)) << kind;
        const NetworkAdapterEntry *eth0 = Adapter(record, "V M (eth0)");
        ASSERT_NE(nullptr, eth0) << kind;
        EXPECT_EQ("52:54:00:00:00:01", eth0->macAddress) << kind;
        EXPECT_EQ("10.0.0.1", eth0->ipAddress) << kind;
        const NetworkAdapterEntry *bad = Adapter(record, "(bad)");
        ASSERT_NE(nullptr, bad) << kind;
        EXPECT_EQ("", bad->macAddress + bad->ipAddress + bad->subnetMask) << kind;
    }
}

// The "lastlogin" file that the script writes on Linux fills the record's last-login fields as
// on the property-list path; without it they stay empty.
TEST(LinuxCollectors, LastLoginFromTheScriptsFile) {
    // The first two collections run before the lastlogin file exists, so the user name is empty
    // and the time is zero.
    TempDir dir;
    const std::string result = dir.Sub("result");
    WriteFile(result + "/hostname", "web01\n");
    EXPECT_EQ("", CollectFrom(result).lastLoginUser);
    EXPECT_EQ(0, CollectFrom(result).lastLoginTime);

    // The line holds a user name and a time text separated by a comma. The time becomes seconds
    // since the epoch, read as UTC, and lastLoginText stays empty.
    WriteFile(result + "/lastlogin", "kbrazil,Jan 05 14:29 2021\n");
    const HardwareRecord record = CollectFrom(result);
    EXPECT_EQ("kbrazil", record.lastLoginUser);
    EXPECT_EQ("", record.lastLoginText);
    EXPECT_EQ(1609856940, record.lastLoginTime); // 2021-01-05 14:29:00 UTC
}

} // namespace

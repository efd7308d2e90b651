/*
 * Table-driven unit tests for the Linux collection parsers: each test feeds literal text to one
 * parser and checks the fields it fills. The inputs are number strings, dmidecode-style key pairs,
 * cpuinfo and meminfo lines, KEY="value" device listings, seven-column file system listings, PCI
 * bus lines, udev property dumps and ip or ifconfig output. A global environment sets TZ to UTC
 * before any test runs, so install dates rendered in local time match the UTC expectations. The
 * address-listing tests also rely on kMaxLineBytes as the longest line a parser will still read.
 */
#include "hardware/LinuxParsers.h"
#include "util/BoundedFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// Install dates are rendered in local time; the expectations below are written for UTC.
class UtcEnvironment : public ::testing::Environment {
public:
    // tzset makes the C library reread TZ, so later localtime and mktime calls use UTC.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};
// This is registered during static initialisation, before the tests run. googletest takes
// ownership of the environment, and the pointer is kept only so that the call happens.
const auto *const utc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

TEST(LinuxParsers, NumberConversionsFollowStrtolAndSaturate) {
    struct Case {
        const char *text;
        int32_t expected32;
        int64_t expected64;
    };
    // Leading blanks are skipped and trailing text ignored, as strtol does, so "2394.454" gives
    // 2394. Values beyond a type's range clamp to its limit: "2147483648" is INT32_MAX at 32 bits
    // but exact at 64.
    const Case cases[] = {
        {"2394.454", 2394, 2394},
        {"  42 kB", 42, 42},
        {"-7", -7, -7},
        {"abc", 0, 0},
        {"", 0, 0},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483649", INT32_MIN, -2147483649LL},
        {"99999999999999999999999", INT32_MAX, INT64_MAX},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected32, ToInt32(c.text)) << "'" << c.text << "'";
        EXPECT_EQ(c.expected64, ToInt64(c.text)) << "'" << c.text << "'";
    }
}

TEST(LinuxParsers, DmidecodeKeysAreExactAndSysDevicesOverwriteOnlyPresentKeys) {
    SystemEntry system;
    // Keys must match exactly. "manufacturer" in lower case and "Product  Name" with two spaces
    // are ignored rather than overwriting the correct values.
    ApplyDmidecode({{"Manufacturer", "Dell Inc."},
                    {"Product Name", "PowerEdge R640"},
                    {"Serial Number", "ABC1234"},
                    {"UUID", "4c4c4544-0042"},
                    {"manufacturer", "wrong case"},
                    {"Product  Name", "wrong spacing"}},
                   system);
    EXPECT_EQ("Dell Inc.", system.manufacturer);
    EXPECT_EQ("PowerEdge R640", system.model);
    EXPECT_EQ("ABC1234", system.serialNumber);
    EXPECT_EQ("4c4c4544-0042", system.uuid);

    // The sysfs values replace manufacturer and model. Serial number and UUID have no key here, so
    // the dmidecode values stay.
    ApplySysDevices({{"/sys/devices/virtual/dmi/id/product_name", "Standard PC"},
                     {"/sys/devices/virtual/dmi/id/sys_vendor", "QEMU"}},
                    system);
    EXPECT_EQ("QEMU", system.manufacturer);
    EXPECT_EQ("Standard PC", system.model);
    EXPECT_EQ("ABC1234", system.serialNumber) << "absent key must leave the field";
    EXPECT_EQ("4c4c4544-0042", system.uuid);
}

TEST(LinuxParsers, CollectionNameIsTheLastComponentUnlessResult) {
    // The last path component is the name, with a trailing slash ignored. A component of exactly
    // "result" gives an empty name while "results" is kept, and "/" or "" also give an empty name.
    const std::pair<const char *, const char *> cases[] = {
        {"/var/tmp/kxinventory/result", ""},
        {"/data/host42", "host42"},
        {"/data/host42/", "host42"},
        {"host42", "host42"},
        {"result", ""},
        {"/var/tmp/results", "results"},
        {"/", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second, CollectionNameOf(c.first)) << "'" << c.first << "'";
}

TEST(LinuxParsers, HostNameSplitsAtTheFirstDot) {
    struct Case {
        const char *line;
        const char *host;
        const char *domain;
    };
    // Splits at the first dot only, so "web01.corp.lan" keeps "corp.lan" whole. Both outputs start
    // as "stale" to show that each is overwritten, even with an empty string.
    const Case cases[] = {
        {"web01.corp.lan", "web01", "corp.lan"},
        {"web01", "web01", ""},
        {"web01.", "web01", ""},
        {".corp", "", "corp"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string host = "stale";
        std::string domain = "stale";
        SplitHostName(c.line, host, domain);
        EXPECT_EQ(c.host, host) << "'" << c.line << "'";
        EXPECT_EQ(c.domain, domain) << "'" << c.line << "'";
    }
}

TEST(LinuxParsers, InstallDateTakesTheEarlierValidSource) {
    struct Case {
        const char *seconds;
        const char *dateTime;
        const char *expected;
    };
    // A is epoch seconds and B a 14-digit local date; the earlier valid one wins, and with neither
    // valid the result is "19700101000000". In UTC, 1700000000 is "20231114221320", earlier than B
    // in the first case and later in the second. Signs, zero, trailing letters and values past 64
    // bits or any calendar year make A invalid. B needs exactly 14 digits.
    const Case cases[] = {
        {"1700000000", "20231201000000", "20231114221320"}, // A earlier
        {"1700000000", "20230101000000", "20230101000000"}, // B earlier
        {"1700000000", "", "20231114221320"},
        {"", "20230101000000", "20230101000000"},
        {"abc", "", "19700101000000"},
        {"", "", "19700101000000"},
        {"0", "", "19700101000000"},
        {"12a", "20230101000000", "20230101000000"},
        {"-5", "", "19700101000000"},
        {"+5", "", "19700101000000"},
        {"99999999999999999999", "", "19700101000000"}, // overflows 64 bits
        {"18446744073709551615", "", "19700101000000"}, // fits unsigned, not a time
        {"99999999999999999", "", "19700101000000"},    // no calendar year that large
        {"", "2023010100000", "19700101000000"},        // 13 digits
        {"", "202301010000000", "19700101000000"},      // 15 digits
        {"", "2023-01-01 00:00", "19700101000000"},
        {"", "20231301000000", "20240101000000"}, // month 13 rolls over, as mktime does
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, InstallDateFrom(c.seconds, c.dateTime))
            << "A='" << c.seconds << "' B='" << c.dateTime << "'";
}

// Flattens entries to "[name|clockMHz|coreCount]" so that one string comparison checks a whole
// parse.
std::string Describe(const std::vector<CpuEntry> &cpus) {
    std::ostringstream out;
    for (const CpuEntry &cpu : cpus)
        out << "[" << cpu.name << "|" << cpu.clockMHz << "|" << cpu.coreCount << "]";
    return out.str();
}

TEST(LinuxParsers, CpuEntriesPerPhysicalPackageByPosition) {
    struct Case {
        const char *name;
        const char *text;
        const char *expected;
    };
    // One entry is made per distinct physical id, in order of first appearance, and the n-th id
    // takes the n-th model name. Ids without a matching model name are dropped, extra model names
    // are ignored, and with no id at all the first model name gives one entry. MHz is truncated,
    // so 2394.454 gives 2394. A missing cpu cores line gives 1 and a non-numeric one gives 0. Keys
    // must start at column 0, and values are trimmed at both ends.
    const Case cases[] = {
        {"two packages of two logical processors",
         "physical id\t: 0\nmodel name\t: A\ncpu MHz\t\t: 2394.454\ncpu cores\t: 4\n"
         "physical id\t: 0\nmodel name\t: A\ncpu MHz\t\t: 1200\ncpu cores\t: 4\n"
         "physical id\t: 1\nmodel name\t: B\ncpu MHz\t\t: 3000.9\ncpu cores\t: 8\n"
         "physical id\t: 1\nmodel name\t: B\ncpu MHz\t\t: 3000\ncpu cores\t: 8\n",
         "[A|2394|4][B|3000|8]"},
        {"no physical id: one entry from the first model name",
         "model name\t: A\ncpu MHz\t: 100\nmodel name\t: B\ncpu MHz\t: 200\n", "[A|100|1]"},
        {"no cpu cores, no cpu MHz", "physical id : 0\nmodel name : A\n", "[A|0|1]"},
        {"no model name", "physical id : 0\ncpu MHz : 100\ncpu cores : 2\n", ""},
        {"ids out of order keep first appearance",
         "physical id: 1\nmodel name: B\nphysical id: 0\nmodel name: A\nphysical id: 1\n"
         "model name: B2\n",
         "[B|0|1][A|0|1]"},
        {"fewer model names than ids skips the rest",
         "physical id: 0\nphysical id: 1\nmodel name: A\n", "[A|0|1]"},
        {"indented key is not a key", " model name: A\nphysical id: 0\n", ""},
        {"value trimmed, inner colons kept", "model name:  ARM: v8 \t\n", "[ARM: v8|0|1]"},
        {"line without colon skipped", "model name A\nmodel name: B\n", "[B|0|1]"},
        {"non-numeric values convert to 0",
         "physical id: x\nmodel name: A\ncpu MHz: fast\ncpu cores: many\n", "[A|0|0]"},
        {"last line without newline", "model name: A", "[A|0|1]"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(c.expected, Describe(ParseCpuInfo(in))) << c.name;
    }
}

TEST(LinuxParsers, MemTotalOnlyFromTheFirstLine) {
    struct Case {
        const char *line;
        bool appended;
        int32_t size;
    };
    // Only a line beginning exactly with "MemTotal:" is taken; a leading space, a missing colon or
    // another key returns false. The number after the colon is read even past leading letters
    // ("kB512" gives 512), and 8589934592 saturates to INT32_MAX. On each append the label is
    // cleared to empty.
    const Case cases[] = {
        {"MemTotal:       24683612 kB", true, 24683612},
        {"MemTotal: 1024", true, 1024},
        {"MemTotal:", true, 0},
        {"MemTotal: kB512", true, 512},
        {"MemTotal: 8589934592 kB", true, INT32_MAX}, // 8 TiB saturates
        {"MemFree: 100 kB", false, 0},
        {"MemTotal 100 kB", false, 0},
        {" MemTotal: 100 kB", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        MemoryEntry memory;
        memory.label = "stale";
        EXPECT_EQ(c.appended, ParseMemTotal(c.line, memory)) << "'" << c.line << "'";
        if (c.appended) {
            EXPECT_EQ(c.size, memory.size) << "'" << c.line << "'";
            EXPECT_EQ("", memory.label);
        }
    }
}

TEST(LinuxParsers, PhysicalDisksAndOpticalDrives) {
    // Keys must come in the order TYPE, MODEL, SIZE, KNAME with single spaces between them, so the
    // "swapped" and "double space" lines are skipped. TYPE is matched without regard to case, so
    // "DISK" counts. Partitions and loop devices are ignored, and "rom" goes to the optical
    // drives. That leaves sda, vda, sdz and sdw as the four disks.
    std::istringstream in(
        "TYPE=\"disk\" MODEL=\"Samsung SSD 860\" SIZE=\"500107862016\" KNAME=\"sda\"\n"
        "TYPE=\"part\" MODEL=\"\" SIZE=\"1048576\" KNAME=\"sda1\"\n"
        "TYPE=\"DISK\" MODEL=\"\" SIZE=\"274877906944\" KNAME=\"vda\"\n"
        "TYPE=\"rom\" MODEL=\"DVD-RAM UJ8E2\" SIZE=\"1073741312\" KNAME=\"sr0\"\n"
        "TYPE=\"loop\" MODEL=\"\" SIZE=\"4096\" KNAME=\"loop0\"\n"
        "TYPE=\"disk\" SIZE=\"1\" MODEL=\"swapped\" KNAME=\"sdx\"\n"
        "TYPE=\"disk\"  MODEL=\"double space\" SIZE=\"1\" KNAME=\"sdy\"\n"
        "TYPE=\"disk\" MODEL=\"big\" SIZE=\"99999999999999999999\" KNAME=\"sdz\"\n"
        "TYPE=\"disk\" MODEL=\"odd\" SIZE=\"n/a\" KNAME=\"sdw\"\n"
        "NAME=\"/dev/sda\" FSTYPE=\"\" UUID=\"\"\n");
    std::vector<PhysicalDiskEntry> disks;
    std::vector<OpticalDriveEntry> drives;
    ParsePhysicalDisks(in, disks, drives);
    ASSERT_EQ(4u, disks.size());
    EXPECT_EQ("Samsung SSD 860", disks[0].model);
    EXPECT_EQ(500107862016u, disks[0].sizeBytes);
    EXPECT_EQ(1, disks[0].volumeCount);
    EXPECT_EQ(0, disks[0].spareNumber);
    EXPECT_EQ("", disks[0].deviceText);
    EXPECT_EQ(274877906944u, disks[1].sizeBytes);
    EXPECT_EQ("big", disks[2].model);
    // A size past the signed 64-bit range saturates to INT64_MAX, and the "n/a" size of sdw reads
    // as 0.
    EXPECT_EQ(static_cast<uint64_t>(INT64_MAX), disks[2].sizeBytes);
    EXPECT_EQ(0u, disks[3].sizeBytes);
    ASSERT_EQ(1u, drives.size());
    EXPECT_EQ("sr0", drives[0].deviceName);
    EXPECT_EQ("DVD-RAM UJ8E2", drives[0].model);
}

TEST(LinuxParsers, LogicalDisksTakeSevenColumnLinesAfterTheHeader) {
    // The first line is the header and is skipped. Runs of spaces between columns are accepted,
    // but a line must split into exactly seven pieces: "my disk" makes eight, the sdd1 line has
    // five, a tab is no separator so the sdf1 line falls short, and the empty line has none.
    // Non-numeric sizes such as "huge" read as 0. The 1-blocks column is taken as bytes, so 1000
    // gives 1000.
    std::istringstream in("Filesystem Type 1-blocks Used Available Capacity Mounted\n"
                          "/dev/sda1 ext4 1000 310 690 31% /\n"
                          "/dev/sdb1    xfs     2000    1    1999    1%    /data\n"
                          "/dev/sdc1 ext4 3000 0 3000 0% /media/my disk\n"
                          "/dev/sdd1 ext4 4000 0 4000\n"
                          " /dev/sde1 ext4 5000 0 5000 0%\n"
                          "/dev/sdf1\text4 6000 0 6000 0% /tab\n"
                          "\n"
                          "/dev/sdg1 ext4 huge 0 - - /odd\n");
    const std::vector<LogicalDiskEntry> volumes = ParseLogicalDisks(in);
    ASSERT_EQ(4u, volumes.size());
    EXPECT_EQ("/", volumes[0].mountPoint);
    EXPECT_EQ(1000u, volumes[0].sizeBytes);
    EXPECT_EQ(690u, volumes[0].freeBytes);
    EXPECT_EQ(3, volumes[0].kind);
    EXPECT_EQ("/data", volumes[1].mountPoint);
    EXPECT_EQ(1999u, volumes[1].freeBytes);
    // A leading space gives an empty first piece, so every column shifts by one.
    EXPECT_EQ("0%", volumes[2].mountPoint);
    EXPECT_EQ(0u, volumes[2].sizeBytes);
    EXPECT_EQ(0u, volumes[2].freeBytes);
    EXPECT_EQ("/odd", volumes[3].mountPoint);
    EXPECT_EQ(0u, volumes[3].sizeBytes);

    // Even a well-formed seven-column line is ignored when it is the first line.
    std::istringstream headerOnly("a b c d e f g\n");
    EXPECT_TRUE(ParseLogicalDisks(headerOnly).empty()) << "header taken as data";
}

TEST(LinuxParsers, VideoNameAfterTheColonPastTheBusAddress) {
    // The name is what follows the first colon after the first space, with the space after that
    // colon dropped, so the domain-prefixed address "0000:00:02.0" is passed over. An empty name
    // still counts as success, and the memory and mode fields stay zero.
    const std::pair<const char *, const char *> cases[] = {
        {"00:02.0 VGA compatible controller: Intel Corporation HD Graphics 620 (rev 02)",
         "Intel Corporation HD Graphics 620 (rev 02)"},
        {"0000:00:02.0 VGA compatible controller: Intel Iris Xe", "Intel Iris Xe"},
        {"01:00.0 3D controller:NVIDIA", "NVIDIA"},
        {"01:00.0 VGA compatible controller:", ""},
    };
    for (const auto &c : cases) {
        VideoEntry video;
        ASSERT_TRUE(ParseVideoLine(c.first, video)) << c.first;
        EXPECT_EQ(c.second, video.name) << c.first;
        EXPECT_EQ(0, video.memoryKB + video.width + video.height + video.bitsPerPixel);
    }
    // Lines with no colon after the first space, or with no space at all, are rejected.
    for (const char *line : {"00:02.0 VGA compatible controller Intel", "00:02.0", "", "a:b:c"}) {
        VideoEntry video;
        EXPECT_FALSE(ParseVideoLine(line, video)) << "'" << line << "'";
    }
}

TEST(LinuxParsers, NicPropertiesAndDescription) {
    struct Case {
        const char *text;
        const char *expected;
    };
    // Only the exact ID_VENDOR_FROM_DATABASE and ID_MODEL_FROM_DATABASE keys at column 0 count.
    // The last occurrence wins, and the value is everything after the first '='. The description
    // is "vendor model (name)": an empty vendor leaves no leading space, but an empty model leaves
    // two spaces before the parenthesis.
    const Case cases[] = {
        {"ID_VENDOR_FROM_DATABASE=Intel Corporation\n"
         "ID_MODEL_FROM_DATABASE=82540EM Gigabit Ethernet Controller\n",
         "Intel Corporation 82540EM Gigabit Ethernet Controller (eth0)"},
        {"", "(eth0)"},
        {"ID_MODEL_FROM_DATABASE=Virtio network device\n", "Virtio network device (eth0)"},
        {"ID_VENDOR_FROM_DATABASE=Red Hat, Inc.\n", "Red Hat, Inc.  (eth0)"},
        {"ID_VENDOR_FROM_DATABASE=First\nID_VENDOR_FROM_DATABASE=Second\n", "Second  (eth0)"},
        {"E:ID_VENDOR_FROM_DATABASE=prefixed\n ID_MODEL_FROM_DATABASE=indented\n", "(eth0)"},
        {"ID_VENDOR_FROM_DATABASE=a=b\n", "a=b  (eth0)"},
        {"ID_VENDOR_ID=0x8086\nID_VENDOR=Intel\n", "(eth0)"},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        std::string vendor;
        std::string model;
        ParseNicProperties(in, vendor, model);
        EXPECT_EQ(c.expected, AdapterDescription(vendor, model, "eth0")) << c.text;
    }
}

TEST(LinuxParsers, AddressListingDialects) {
    struct Case {
        const char *name;
        const char *text;
        const char *mac;
        const char *ip;
        const char *mask;
    };
    // Three output forms are read: ip, new ifconfig and old ifconfig. The last matching address
    // line decides the IP and mask, inet6 lines are ignored, and an old-style line without
    // "Bcast:" clears both, as for loopback. A MAC key at the end of its line clears the MAC,
    // while HWaddr takes the rest of the line up to a trailing space. The ip form needs "/prefix "
    // followed by a space; a prefix above 32 leaves the mask empty, and a non-numeric one gives
    // 0.0.0.0. Output with unsqueezed runs of spaces matches nothing, and a trailing CR is
    // dropped.
    const Case cases[] = {
        {"ip",
         "2: eth0: <BROADCAST> mtu 1500\n link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n"
         " inet 192.168.1.10/24 brd 192.168.1.255 scope global eth0\n"
         " inet6 fe80::1/64 scope link\n",
         "52:54:00:12:34:56", "192.168.1.10", "255.255.255.0"},
        {"new ifconfig",
         "ens33: flags=4163<UP> mtu 1500\n inet 10.0.0.5 netmask 255.255.0.0 broadcast "
         "10.0.255.255\n ether 00:0c:29:aa:bb:cc txqueuelen 1000 (Ethernet)\n",
         "00:0c:29:aa:bb:cc", "10.0.0.5", "255.255.0.0"},
        {"old ifconfig",
         "eth0 Link encap:Ethernet HWaddr 00:0C:29:AA:BB:CC \n"
         " inet addr:10.0.0.5 Bcast:10.0.255.255 Mask:255.255.0.0\n",
         "00:0C:29:AA:BB:CC", "10.0.0.5", "255.255.0.0"},
        {"old ifconfig without broadcast clears the address",
         " inet addr:10.0.0.5 Bcast:10.0.255.255 Mask:255.255.0.0\n inet addr:127.0.0.1 "
         "Mask:255.0.0.0\n",
         "", "", ""},
        {"the last address line counts",
         " inet 10.0.0.1/8 scope global\n inet 172.16.0.1/12 brd 172.31.255.255 scope global\n", "",
         "172.16.0.1", "255.240.0.0"},
        {"inet6 lines change nothing", " inet 10.0.0.1/26 brd x\n inet6 fe80::1/64 scope link\n",
         "", "10.0.0.1", "255.255.255.192"},
        {"ether at the end of the line clears the MAC",
         " link/ether 00:11:22:33:44:55 brd ff\n link/ether 00:11:22:33:44:55\n", "", "", ""},
        {"HWaddr at the end of the line", "eth0 Link encap:Ethernet HWaddr\n", "", "", ""},
        {"HWaddr with one character after it", "HWaddr x\n", "x", "", ""},
        {"HWaddr wins over ether on the same line", "HWaddr 00:11 ether 22:33 \n",
         "00:11 ether 22:33", "", ""},
        {"prefix without trailing space", " inet 10.0.0.1/24\n", "", "", ""},
        {"prefix 32 and 0", " inet 10.0.0.1/32 scope host\n inet 0.0.0.0/0 scope x\n", "",
         "0.0.0.0", "0.0.0.0"},
        {"prefix above 32 gives an empty mask", " inet 10.0.0.1/33 scope x\n", "", "10.0.0.1", ""},
        {"non-numeric prefix", " inet 10.0.0.1/abc scope x\n", "", "10.0.0.1", "0.0.0.0"},
        {"point-to-point address without prefix", " inet 10.1.1.1 peer 10.1.1.2/32 scope x\n", "",
         "", ""},
        {"unsqueezed spaces do not match",
         "        inet 10.0.0.5  netmask 255.255.0.0  broadcast 10.0.255.255\n", "", "", ""},
        {"CRLF line endings", " inet 10.0.0.7/16 brd 10.0.255.255\r\n", "", "10.0.0.7",
         "255.255.0.0"},
        {"empty", "", "", "", ""},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        NetworkAdapterEntry adapter;
        ParseAddressListing(in, adapter);
        EXPECT_EQ(c.mac, adapter.macAddress) << c.name;
        EXPECT_EQ(c.ip, adapter.ipAddress) << c.name;
        EXPECT_EQ(c.mask, adapter.subnetMask) << c.name;
    }
}

// A line too long to be any command's output changes nothing: it neither sets nor clears what
// earlier lines found, whichever test it would have met.
TEST(LinuxParsers, AddressListingOverlongLineChangesNothing) {
    // Each overlong line would otherwise set or clear a field. The filler alone is already
    // kMaxLineBytes long, so every line here, with its prefix, exceeds the bound.
    const std::string filler(kMaxLineBytes, 'x');
    const std::string before = " link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff\n"
                               " inet 192.168.1.10/24 brd 192.168.1.255 scope global eth0\n";
    const std::string overlong[] = {
        " link/ether " + filler + "\n",
        " link/ether 00:11:22:33:44:55 " + filler + "\n",
        " inet addr:" + filler + "\n",
        " inet addr:10.9.9.9 Bcast:10.9.255.255 Mask:255.255.0.0 " + filler + "\n",
        " inet 10.9.9.9/16 " + filler + "\n",
        " eth0 HWaddr " + filler + "\n",
    };
    for (const std::string &line : overlong) {
        std::istringstream in(before + line);
        NetworkAdapterEntry adapter;
        ParseAddressListing(in, adapter);
        EXPECT_EQ("52:54:00:12:34:56", adapter.macAddress) << line.substr(0, 40);
        EXPECT_EQ("192.168.1.10", adapter.ipAddress) << line.substr(0, 40);
        EXPECT_EQ("255.255.255.0", adapter.subnetMask) << line.substr(0, 40);
    }
    // Up to the bound a line still counts.
    std::string atBound = " link/ether 00:11:22:33:44:55 ";
    // Padded to exactly kMaxLineBytes characters before the newline, the line is still parsed and
    // replaces the MAC found earlier.
    atBound += std::string(kMaxLineBytes - atBound.size(), 'x');
    std::istringstream in(before + atBound + "\n");
    NetworkAdapterEntry adapter;
    ParseAddressListing(in, adapter);
    EXPECT_EQ("00:11:22:33:44:55", adapter.macAddress);
}

TEST(LinuxParsers, DottedMask) {
    // Prefix lengths from 0 to 32 become dotted masks; 26 sets 26 leading bits, so the last octet
    // is 11000000, which is 192. Anything outside that range, LONG_MAX included, gives an empty
    // string.
    const std::pair<long, const char *> cases[] = {
        {24, "255.255.255.0"},
        {26, "255.255.255.192"},
        {32, "255.255.255.255"},
        {0, "0.0.0.0"},
        {1, "128.0.0.0"},
        {31, "255.255.255.254"},
        {8, "255.0.0.0"},
        {33, ""},
        {-1, ""},
        {LONG_MAX, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.second, DottedMask(c.first)) << c.first;
}

} // namespace

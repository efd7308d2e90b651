// Command output captured on real machines by other projects: copied fixtures (permissive
// licences, see tests/fixtures/SOURCES) checked value by value, and the shared collection of
// further captures, read in place when this checkout has it, checked for sane results.
#include "LinuxTestSupport.h"
#include "hardware/Distribution.h"
#include "hardware/LinuxParsers.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

using kxlinuxtest::ReadText;

const std::string kRealWorld = KX_FIXTURE_DIR "/linux/realworld/";
// Captures under other licences stay outside the project; read them where they are.
const std::string kSharedRealWorld = KX_SOURCE_DIR "/../shared/realworld/";

// Collapses each run of spaces into one space and leaves tabs and newlines as they are: "eth0
// Link  encap" becomes "eth0 Link encap". A line that began with spaces still begins with one, so
// continuation lines stay indented.
std::string Squeeze(const std::string &text) {
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' '))
            out += c;
    return out;
}

// Cuts an ifconfig or `ip addr` listing of several interfaces into one squeezed listing per
// interface, as the collection script stores them.
std::map<std::string, std::string> SplitInterfaces(const std::string &text) {
    // Keyed by interface name, so a name whose header appears twice collects all its lines in one
    // block.
    std::map<std::string, std::string> blocks;
    // Squeezing first makes each block hold single-spaced lines, and the indent check below still
    // works because a leading run keeps one space.
    std::istringstream in(Squeeze(text));
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Only a line starting with neither a space nor a tab is a header and names the interface
        // that the following indented lines belong to.
        if (line[0] != ' ' && line[0] != '\t') {
            std::istringstream words(line);
            std::string first;
            std::string second;
            words >> first >> second;
            // An `ip addr` header starts with an index such as "2:", made only of digits and a
            // colon; then the name is the second word. Traced: "2: eth0.11@eth0: <...>" gives
            // "eth0.11@eth0:", then "eth0.11@eth0" once the colon is dropped, then "eth0.11" once
            // the '@' part is cut. An ifconfig header "ens33: flags=..." fails the digit test and
            // gives "ens33".
            bool ipStyle = !first.empty() && first.back() == ':' &&
                           first.find_first_not_of("0123456789:") == std::string::npos;
            std::string name = ipStyle ? second : first;
            if (!name.empty() && name.back() == ':')
                name.pop_back();
            // With no '@', find returns npos and substr keeps the whole name.
            name = name.substr(0, name.find('@'));
            current = name;
        }
        // Lines before the first header have no interface yet and are dropped.
        if (!current.empty())
            blocks[current] += line + "\n";
    }
    return blocks;
}

// Each case cuts one interface out of a capture and checks what ParseAddressListing fills in. An
// empty expectation means the parser must leave that field empty for that listing.
TEST(LinuxRealWorld, AddressListings) {
    struct Case {
        const char *file;
        const char *interfaceName;
        const char *mac;
        const char *ip;
        const char *mask;
    };
    const Case cases[] = {
        {"ifconfig_new_net-tools-2.x/ifconfig-new_centos7.7.txt", "ens33", "00:0c:29:3b:58:0e",
         "192.168.71.137", "255.255.255.0"},
        {"ifconfig_new_net-tools-2.x/ifconfig-new_centos7.7.txt", "docker0", "02:42:b1:9a:ea:02",
         "172.17.0.1", "255.255.0.0"},
        // Nothing follows the mask on the loopback line, and the pattern wants a space there.
        {"ifconfig_new_net-tools-2.x/ifconfig-new_centos7.7.txt", "lo", "", "", ""},
        {"ifconfig_new_net-tools-2.x/ifconfig-new_fedora-patched-net-tools-1.60_global-ipv6.txt",
         "em1", "00:21:cc:4b:29:7d", "131.252.209.153", "255.255.255.0"},
        {"ifconfig_new_net-tools-2.x/ifconfig-new_ubuntu18.04.txt", "ens33", "00:0c:29:99:45:17",
         "192.168.71.131", "255.255.255.0"},
        {"ifconfig_old_net-tools-1.60/ifconfig-old_centos5.5.txt", "eth0", "16:8D:2A:15:17:91",
         "100.100.100.92", "255.255.255.0"},
        // The loopback line has no Bcast field, so the old-dialect pattern finds nothing.
        {"ifconfig_old_net-tools-1.60/ifconfig-old_centos5.5.txt", "lo", "", "", ""},
        {"ifconfig_old_net-tools-1.60/ifconfig-old_ubuntu16.04.txt", "ens33", "00:0c:29:c2:c8:63",
         "192.168.248.129", "255.255.255.0"},
        // Point-to-point: P-t-P stands between the address and Bcast.
        {"ifconfig_old_net-tools-1.60/ifconfig-old_openvz-venet-ptp.txt", "venet0",
         "00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00", "", ""},
        // The alias line comes last and counts.
        {"ip_addr/ip-addr_COMPOSITE_vlans-aliases-tun-venet-ip6tnl_ohai.txt", "eth0",
         "12:31:3d:02:be:a2", "192.168.5.1", "255.255.255.0"},
        {"ip_addr/ip-addr_COMPOSITE_vlans-aliases-tun-venet-ip6tnl_ohai.txt", "eth0.11",
         "00:aa:bb:cc:dd:ee", "192.168.0.16", "255.255.255.0"},
        {"ip_addr/ip-addr_COMPOSITE_vlans-aliases-tun-venet-ip6tnl_ohai.txt", "lo", "", "127.0.0.1",
         "255.0.0.0"},
        {"ip_addr/ip-addr_EDITED_bond-slave_vlan-on-bond_tunnels_insights.txt", "bond1.57",
         "00:11:3f:e2:f5:9e", "10.192.4.171", "255.255.255.224"},
        {"ip_addr/ip-addr_EDITED_bond-slave_vlan-on-bond_tunnels_insights.txt", "tunl1", "", "",
         ""},
    };
    for (const Case &c : cases) {
        const std::string path = kRealWorld + "network/" + c.file;
        const auto blocks = SplitInterfaces(ReadText(path));
        auto it = blocks.find(c.interfaceName);
        // ASSERT returns from the whole test, so a missing interface stops the later cases from
        // running.
        ASSERT_NE(blocks.end(), it) << c.file << " " << c.interfaceName;
        std::istringstream in(it->second);
        // A fresh adapter per case keeps one case's values from passing into the next.
        NetworkAdapterEntry adapter;
        ParseAddressListing(in, adapter);
        EXPECT_EQ(c.mac, adapter.macAddress) << c.file << " " << c.interfaceName;
        EXPECT_EQ(c.ip, adapter.ipAddress) << c.file << " " << c.interfaceName;
        EXPECT_EQ(c.mask, adapter.subnetMask) << c.file << " " << c.interfaceName;
    }
}

// Each expected entry count is the number of CpuEntry records the parser returns for the capture.
// Every returned entry is checked against the same name, clock and core count: the two-socket Xeon
// capture must give 2 entries of 6 cores each.
TEST(LinuxRealWorld, CpuInfo) {
    struct Case {
        const char *file;
        size_t count;
        const char *name;
        int32_t clock;
        int32_t cores;
    };
    const Case cases[] = {
        {"arm-aarch64-aws-graviton2.txt", 0, "", 0, 0},
        {"s390x-ibm-z.txt", 0, "", 0, 0},
        {"x86-desktop-dual-core-hyperthreaded.txt", 1, "Intel(R) Core(TM) i7-4500U CPU @ 1.80GHz",
         774, 2},
        {"x86-server-2socket-24thread-xeon-x5675.txt", 2,
         "Intel(R) Xeon(R) CPU           X5675  @ 3.07GHz", 3068, 6},
    };
    for (const Case &c : cases) {
        std::ifstream in(kRealWorld + "cpuinfo/" + c.file, std::ios::binary);
        const std::vector<CpuEntry> cpus = ParseCpuInfo(in);
        // A wrong count ends the test before the per-entry checks compare values of a different
        // shape.
        ASSERT_EQ(c.count, cpus.size()) << c.file;
        for (const CpuEntry &cpu : cpus) {
            EXPECT_EQ(c.name, cpu.name) << c.file;
            EXPECT_EQ(c.clock, cpu.clockMHz) << c.file;
            EXPECT_EQ(c.cores, cpu.coreCount) << c.file;
        }
    }
}

// Only the first line of each capture is parsed, and the result must equal the number written
// beside the file name.
TEST(LinuxRealWorld, MemTotal) {
    const std::pair<const char *, int32_t> cases[] = {
        {"meminfo_4GB-vm_with-MemAvailable.txt", 4036680},
        {"meminfo_4GB_no-MemAvailable.txt", 4036680},
        {"meminfo_jc-linux.txt", 3997272},
        {"meminfo_old-2.6-kernel_256MB_excerpt.txt", 255908},
    };
    for (const auto &c : cases) {
        MemoryEntry memory;
        // A false return from ParseMemTotal ends the test, since memory.size would then be
        // meaningless.
        ASSERT_TRUE(ParseMemTotal(ReadFirstLine(kRealWorld + "meminfo/" + c.first), memory))
            << c.first;
        EXPECT_EQ(c.second, memory.size) << c.first;
    }
}

// The collection script asks dmidecode for the system table only; the same block cut out of
// a full dump.
std::map<std::string, std::string> SystemInformationBlock(const std::string &path) {
    // Every "key: value" line inside the type 1 table ends up in this map; ApplyDmidecode reads
    // the map.
    std::map<std::string, std::string> values;
    std::istringstream in(ReadText(path));
    std::string line;
    // A handle line or a type line sets the flag again, and it is true only when that line
    // contains "DMI type 1,". The comma keeps out types 10 to 19, such as "DMI type 17,". In the
    // old layout "Handle 0x0001" first clears the flag, and the next line "DMI type 1, 25 bytes"
    // sets it.
    bool inside = false;
    while (std::getline(in, line)) {
        // Old dmidecode prints the type on the line after the handle.
        if (line.compare(0, 7, "Handle ") == 0 || line.find("DMI type ") != std::string::npos)
            inside = line.find("DMI type 1,") != std::string::npos;
        // The split is at the first colon, so a value that holds colons stays whole. Lines without
        // a colon, such as the table title, are skipped. A repeated key keeps its last value.
        size_t colon = line.find(':');
        if (inside && colon != std::string::npos)
            values[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return values;
}

TEST(LinuxRealWorld, Dmidecode) {
    struct Case {
        const char *file;
        const char *manufacturer;
        const char *model;
        const char *serial;
        const char *uuid;
    };
    const Case cases[] = {
        {"virtualbox-6.1-guest_dmidecode-3.1.txt", "innotek GmbH", "VirtualBox", "0",
         "784198EC-5827-476E-9E24-B0E98E8958F5"},
        {"vmware-guest-centos7.7_dmidecode-3.2.txt", "VMware, Inc.", "VMware Virtual Platform",
         "VMware-56 4d fd 28 89 33 f8 e2-64 74 01 59 92 3b 58 0e",
         "28fd4d56-3389-e2f8-6474-0159923b580e"},
    };
    for (const Case &c : cases) {
        SystemEntry system;
        // The same cut-out block the script would have stored feeds ApplyDmidecode, so these
        // captures test the collector's field mapping.
        ApplyDmidecode(SystemInformationBlock(kRealWorld + "dmidecode/" + c.file), system);
        EXPECT_EQ(c.manufacturer, system.manufacturer) << c.file;
        EXPECT_EQ(c.model, system.model) << c.file;
        EXPECT_EQ(c.serial, system.serialNumber) << c.file;
        EXPECT_EQ(c.uuid, system.uuid) << c.file;
    }
}

TEST(LinuxRealWorld, FileSystemListings) {
    struct Case {
        const char *file;
        size_t count;
        const char *firstMount;
        uint64_t firstSize;
        uint64_t firstFree;
    };
    const Case cases[] = {
        // With its type column, as the script asks; the long device name does not matter.
        {"df-PT_long-devmapper-name-misaligned.txt", 3, "/", 6030784, 4571556},
        // Without a type column there are six columns: nothing is taken.
        {"df_centos7.7.txt", 0, "", 0, 0},
    };
    for (const Case &c : cases) {
        // Squeezed first, as the script stores df output, because ParseLogicalDisks reads
        // single-spaced columns.
        std::istringstream in(Squeeze(ReadText(kRealWorld + "df/" + c.file)));
        const std::vector<LogicalDiskEntry> volumes = ParseLogicalDisks(in);
        ASSERT_EQ(c.count, volumes.size()) << c.file;
        // Skipping here avoids indexing volumes[0] on an empty result.
        if (c.count == 0)
            continue;
        EXPECT_EQ(c.firstMount, volumes[0].mountPoint) << c.file;
        EXPECT_EQ(c.firstSize, volumes[0].sizeBytes) << c.file;
        EXPECT_EQ(c.firstFree, volumes[0].freeBytes) << c.file;
    }
}

// DetectDistribution takes the path of one release file and returns name and version. Comparisons
// are exact, so the trailing space in the CentOS name and the leading space in the SUSE version
// are part of the expectation.
TEST(LinuxRealWorld, ReleaseFiles) {
    struct Case {
        const char *file;
        const char *osName;
        const char *osVersion;
    };
    const Case cases[] = {
        {"centos7/centos-release", "CentOS Linux release 7.1.1503 (Core) ", "7.1.1503"},
        {"rhel6/redhat-release", "Red Hat Enterprise Linux Server release 6.5 (Santiago)", "6.5"},
        {"oracle7/oracle-release", "Oracle Linux Server release 7.5", "7.5"},
        {"fedora42/fedora-release", "Fedora release 42 (Forty Two)", "42"},
        {"gentoo/gentoo-release", "Gentoo Base System release 2.2", "2.2"},
        {"sles12/SuSE-release", "SUSE Linux Enterprise Server 12 (s390x)", " 12"},
        {"ubuntu16/lsb-release", "Ubuntu 16.04.1 LTS", "16.04.1"},
        {"rocky9/rocky-release", "Rocky Linux release 9.3 (Blue Onyx)", "9.3"},
        {"mandriva2011/mandriva-release", "Mandriva Linux release 2011.0 (Official) for x86_64",
         "Mandriva Linux release 2011.0 (Official) for x86_64"},
        {"arch/arch-release", "", ""},
    };
    for (const Case &c : cases) {
        const auto result = DetectDistribution(kRealWorld + "release/" + c.file);
        EXPECT_EQ(c.osName, result.first) << c.file;
        EXPECT_EQ(c.osVersion, result.second) << c.file;
    }
}

// Every capture of the shared collection, whatever its licence: no crash, and values a reader
// of the file would expect where the file has them.
TEST(LinuxRealWorld, SharedCollectionParses) {
    // Without the shared collection in this checkout, the test is skipped rather than failed.
    if (!fs::is_directory(kSharedRealWorld))
        GTEST_SKIP() << "no shared collection at " << kSharedRealWorld;
    size_t files = 0;
    // The walk is recursive, and a directory name in the path picks the check. Regular files under
    // any other directory are only counted.
    for (fs::recursive_directory_iterator it(kSharedRealWorld), end; it != end; ++it) {
        if (!fs::is_regular_file(it->status()))
            continue;
        const std::string path = it->path().string();
        const std::string text = ReadText(path);
        ++files;
        if (path.find("/cpuinfo/") != std::string::npos) {
            std::istringstream in(text);
            const std::vector<CpuEntry> cpus = ParseCpuInfo(in);
            // "model name" must begin a line, either right after a newline or at the very start of
            // the text. The parser must return CPUs exactly when such a line exists.
            const bool hasModel = text.find("\nmodel name") != std::string::npos ||
                                  text.compare(0, 10, "model name") == 0;
            EXPECT_EQ(hasModel, !cpus.empty()) << path;
            for (const CpuEntry &cpu : cpus) {
                EXPECT_FALSE(cpu.name.empty()) << path;
                EXPECT_GE(cpu.coreCount, 1) << path;
            }
        } else if (path.find("/dmidecode/") != std::string::npos) {
            SystemEntry system;
            ApplyDmidecode(SystemInformationBlock(path), system);
            EXPECT_FALSE(system.manufacturer.empty()) << path;
        } else if (path.find("/network/") != std::string::npos) {
            // Each interface's block is parsed on its own, and a reported address must appear
            // literally in that block's text.
            for (const auto &block : SplitInterfaces(text)) {
                std::istringstream in(block.second);
                NetworkAdapterEntry adapter;
                ParseAddressListing(in, adapter);
                if (!adapter.ipAddress.empty()) {
                    EXPECT_NE(std::string::npos, block.second.find(adapter.ipAddress))
                        << path << " " << block.first;
                }
            }
        } else if (path.find("/df/") != std::string::npos) {
            std::istringstream in(Squeeze(text));
            // On an empty mount point, operator[] at index 0 of a std::string yields '\0', so the
            // check fails instead of reading out of range.
            for (const LogicalDiskEntry &volume : ParseLogicalDisks(in))
                EXPECT_EQ('/', volume.mountPoint[0]) << path;
        } else if (path.find("/release/") != std::string::npos) {
            const auto result = DetectDistribution(path);
            std::istringstream in(text);
            std::string first;
            // Only the file's first line is compared, and a file starting with an empty line
            // passes, since find of an empty string returns 0.
            std::getline(in, first);
            // Every rule but Ubuntu's and SUSE's names the release by the file's first line.
            if (text.find("Ubuntu") == std::string::npos &&
                text.find("SUSE") == std::string::npos) {
                EXPECT_NE(std::string::npos, result.first.find(first)) << path;
            }
        } else if (path.find("/lspci/") != std::string::npos) {
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                VideoEntry video;
                // Only lines naming a VGA compatible controller are handed to ParseVideoLine, and
                // each of them must parse with a name.
                if (line.find("VGA compatible controller") != std::string::npos) {
                    EXPECT_TRUE(ParseVideoLine(line, video)) << path;
                    EXPECT_FALSE(video.name.empty()) << path;
                }
            }
        }
    }
    // At least one regular file must have been visited, so an empty collection directory does not
    // pass silently.
    EXPECT_GT(files, 0u);
}

} // namespace

// The property-list path of the hardware manager on small result directories: which files it
// reads, when the system entry is kept, and how the hardware report picks the memory layout.
#include "hardware/HWInfoManager.h"

#include "../software/ScopedTimeZone.h"
#include "../software/ScratchDir.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace plisttest;

// Serializes a value through Plist::saveXml into a byte vector and copies it into a string, so
// each report file the tests write is exactly what the property-list writer produces.
std::string Xml(const boost::any &value) {
    std::vector<char> bytes;
    Plist::saveXml(bytes, value);
    return std::string(bytes.begin(), bytes.end());
}

// Uses the same directory as both the result and the output directory and calls only Collect, not
// Run. It then returns the record that the manager filled through the pointer it was given.
HardwareRecord Collect(const std::string &resultDir) {
    HardwareRecord record;
    CHWInfoManager manager(resultDir, resultDir, &record);
    manager.Collect();
    return record;
}

// One memory item with the size and module type at its top level. Under the single-item layout
// this gives one module; under the slot layout it gives none, which is how the next test tells the
// two layouts apart.
const boost::any kSingleItemMemory =
    Report({Dict{{"SPMemoryDataType", S("16 GB")}, {"dimm_type", S("LPDDR5")}}});

// A report without platform_UUID yields no system entry, yet its CPU is still read. The clock is 0
// because the item has no speed key.
TEST(PlistHardwareTest, SystemEntryOnlyWithUuid) {
    ScratchDir dir;
    dir.Write("host42/hardware.xml", Xml(Report({Dict{{"machine_name", S("Mac mini")},
                                                      {"cpu_type", S("Intel Core i5")},
                                                      {"number_processors", L(4)}}})));
    dir.Write("host42/hostname", "mini.lan\n");
    HardwareRecord record = Collect(dir.Path("host42"));
    EXPECT_TRUE(record.systems.empty());
    EXPECT_EQ(record.cpus, (std::vector<CpuEntry>{{"Intel Core i5", 0, 4}}));

    // Rewriting hardware.xml replaces the whole report. The hostname file from the first round
    // stays, and the os file is added.
    dir.Write("host42/hardware.xml",
              Xml(Report({Dict{{"machine_name", S("Mac mini")}, {"platform_UUID", S("U-1")}}})));
    dir.Write("host42/os", "ProductName:\tmacOS\nProductVersion:\t14.4\n");
    record = Collect(dir.Path("host42"));
    ASSERT_EQ(record.systems.size(), 1u);
    const SystemEntry &system = record.systems[0];
    EXPECT_EQ(system.uuid, "U-1");
    EXPECT_EQ(system.collectionName, "host42");
    // "mini.lan\n" is split at its dot: "mini" becomes the host name and "lan" the domain name.
    EXPECT_EQ(system.hostName, "mini");
    EXPECT_EQ(system.domainName, "lan");
    EXPECT_EQ(system.osName, "macOS");
    EXPECT_EQ(system.osVersion, "14.4");
    // Fields the Linux path fills stay empty here.
    EXPECT_EQ(system.osInstallDate, "");
    EXPECT_EQ(system.architecture, "");
    EXPECT_TRUE(record.opticalDrives.empty());
}

// Only a hardware report holding chip_type selects the single-item layout (1 module). A cpu_type
// report, a truncated document and an empty _items list all fall back to the slot layout, which
// finds no slots in kSingleItemMemory (0 modules).
TEST(PlistHardwareTest, HardwareReportChoosesTheMemoryLayout) {
    struct Case {
        const char *what;
        std::string hardware;
        size_t modules;
    };
    const Case cases[] = {
        {"chip_type: single item", Xml(Report({Dict{{"chip_type", S("Apple M2")}}})), 1},
        {"cpu_type: slots", Xml(Report({Dict{{"cpu_type", S("Intel Core i9")}}})), 0},
        {"unreadable hardware report: slots", "<plist><array>", 0},
        {"empty hardware items: slots", Xml(Report({})), 0},
    };
    for (const auto &c : cases) {
        // A fresh directory for each case, so no file from one case leaks into the next.
        ScratchDir dir;
        dir.Write("result/hardware.xml", c.hardware);
        dir.Write("result/mem.xml", Xml(kSingleItemMemory));
        EXPECT_EQ(Collect(dir.Path("result")).memoryModules.size(), c.modules) << c.what;
    }
}

TEST(PlistHardwareTest, OnlyTheHardwareReportPresent) {
    // Pins the time zone, so the expectation of a zero lastLoginTime does not depend on the host's
    // TZ.
    ScopedTimeZone zone("UTC0");
    ScratchDir dir;
    dir.Write("result/hardware.xml", Xml(Report({Dict{{"platform_UUID", S("U-2")}}})));
    const HardwareRecord record = Collect(dir.Path("result"));
    ASSERT_EQ(record.systems.size(), 1u);
    // With only hardware.xml present, the collection and host names stay empty even though a
    // system entry is kept.
    EXPECT_EQ(record.systems[0].collectionName, "");
    EXPECT_EQ(record.systems[0].hostName, "");
    // One CPU entry is produced although the item carries no CPU keys at all.
    EXPECT_EQ(record.cpus.size(), 1u);
    EXPECT_TRUE(record.memoryModules.empty());
    EXPECT_TRUE(record.physicalDisks.empty());
    EXPECT_TRUE(record.logicalDisks.empty());
    EXPECT_TRUE(record.videoAdapters.empty());
    EXPECT_TRUE(record.networkAdapters.empty());
    EXPECT_EQ(record.lastLoginUser, "");
    EXPECT_EQ(record.lastLoginTime, 0);
}

TEST(PlistHardwareTest, DisksFromTheThreeReportsInOrder) {
    // Builds a report whose single item holds a nested _items list with one disk named after its
    // argument.
    auto disk = [](const char *name) {
        return Xml(Report({Dict{{"_items", Array{Dict{{"_name", S(name)}}}}}}));
    };
    ScratchDir dir;
    // An empty hardware report: no UUID, so no system entry, while the disk reports are still
    // read.
    dir.Write("result/hardware.xml", Xml(Report({})));
    dir.Write("result/pata_disk.xml", disk("pata"));
    dir.Write("result/nvme_disk.xml", disk("nvme"));
    dir.Write("result/physical_disk.xml", disk("sata"));
    const HardwareRecord record = Collect(dir.Path("result"));
    // The files are written in the order pata, nvme, physical, but the result lists sata, nvme,
    // pata. The order therefore comes from the manager's fixed reading sequence, not from the
    // order on disk.
    ASSERT_EQ(record.physicalDisks.size(), 3u);
    EXPECT_EQ(record.physicalDisks[0].model, "sata");
    EXPECT_EQ(record.physicalDisks[1].model, "nvme");
    EXPECT_EQ(record.physicalDisks[2].model, "pata");
}

// Reports and text files that are no regular files are not read: a FIFO would block the run,
// a link to /dev/zero never end it. The regular files beside them still count.
TEST(PlistHardwareTest, FilesOfAnyTypeNeverBlock) {
    // Shared by both rounds: a hardware report with a UUID, so a system entry is expected whenever
    // the report is readable.
    const Dict hardware{{"machine_name", S("Mac mini")}, {"platform_UUID", S("U-1")}};
    for (const std::string kind : {"fifo", "link to /dev/zero"}) {
        ScratchDir dir;
        dir.Write("hardware.xml", Xml(Report({hardware})));
        // lastlogin stays a regular file in both rounds, which is why its user still appears
        // below.
        dir.Write("lastlogin", "alice,Jan 05 14:29 2021\n");
        // Each of the other files the manager may read is replaced by the special file of this
        // round.
        for (const char *name : {"mem.xml", "physical_disk.xml", "nvme_disk.xml", "pata_disk.xml",
                                 "logical_disk.xml", "nics", "hostname", "os", "video"}) {
            const std::string path = dir.Path(name);
            if (kind == "fifo")
                ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
            else
                boost::filesystem::create_symlink("/dev/zero", path);
        }
        const HardwareRecord record = Collect(dir.Path());
        ASSERT_EQ(1u, record.systems.size()) << kind;
        EXPECT_EQ("U-1", record.systems[0].uuid) << kind;
        // The hostname file is special, so it is skipped and the host name stays empty.
        EXPECT_EQ("", record.systems[0].hostName) << kind;
        EXPECT_TRUE(record.memoryModules.empty() && record.physicalDisks.empty() &&
                    record.logicalDisks.empty() && record.videoAdapters.empty() &&
                    record.networkAdapters.empty())
            << kind;
        EXPECT_EQ("alice", record.lastLoginUser) << kind;

        // Here the hardware report itself is special. Collect must still return, and with no
        // readable report no system entry is kept.
        ScratchDir blocked;
        if (kind == "fifo")
            ASSERT_EQ(0, mkfifo(blocked.Path("hardware.xml").c_str(), 0600));
        else
            boost::filesystem::create_symlink("/dev/zero", blocked.Path("hardware.xml"));
        EXPECT_TRUE(Collect(blocked.Path()).systems.empty()) << kind;
    }
}

} // namespace

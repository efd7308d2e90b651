// Reports captured on real machines, read the way the property-list collectors read them.
#include "hardware/PlistCollectors.h"

#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>

namespace {

// Resolves the path below KX_FIXTURE_DIR. The result of loadFile is not checked, so a fixture that
// fails to load shows up as failed assertions on the parsed entries.
boost::any Load(const std::string &relativePath) {
    boost::any root;
    Plist::loadFile((std::string(KX_FIXTURE_DIR) + "/" + relativePath).c_str(), root);
    return root;
}

// Two Intel overviews and one Apple silicon overview. The Apple silicon entry expects a CPU clock
// of 0 and 8 cores, the two Intel ones a clock in MHz and their core count.
TEST(PlistRealReportsTest, HardwareOverviews) {
    struct Case {
        const char *file;
        std::string model, serial, uuid;
        std::vector<CpuEntry> cpus;
    };
    const Case cases[] = {
        {"macos/realworld/SPHardwareDataType_intel_MacBookPro11-1_full.xml",
         "MacBook Pro",
         "ABCDEFG12345",
         "F1A4AE0F-84A8-45D8-83C7-F3F904464FC5",
         {{"Intel Core i7", 3000, 2}}},
        {"plist/realworld/SPHardwareDataType_intel_MacBookPro8-2_full.xml",
         "MacBook Pro",
         "ABCDEFG12345",
         "DAB12AB34-1234-2222-12FE-1CA6A8F2CB91",
         {{"Intel Core i7", 2200, 4}}},
        {"macos/apple-silicon/xml/hardware.xml",
         "MacBook Pro",
         "XY42EDVYNN",
         "48F1516D-23AB-4242-BB81-6F32D193D3F2",
         {{"Apple M1 Pro", 0, 8}}},
    };
    for (const auto &c : cases) {
        const boost::any root = Load(c.file);
        SystemEntry system;
        std::vector<CpuEntry> cpus;
        // The layout flag is derived from the same root through ReportHasChipType, matching how
        // the manager chooses it. A false return from the parser fails the case at once.
        ASSERT_TRUE(ParseHardwareReport(root, ReportHasChipType(root), system, cpus)) << c.file;
        EXPECT_EQ(system.manufacturer, "Apple Inc.") << c.file;
        EXPECT_EQ(system.model, c.model) << c.file;
        EXPECT_EQ(system.serialNumber, c.serial) << c.file;
        EXPECT_EQ(system.uuid, c.uuid) << c.file;
        EXPECT_EQ(cpus, c.cpus) << c.file;
    }
}

TEST(PlistRealReportsTest, MemorySlots) {
    std::vector<MemoryEntry> modules;
    // false selects the slot layout: each module is labelled "BANK n/DIMMm", and 4194304 KiB is 4
    // GiB per slot.
    ParseMemoryReport(
        Load("macos/realworld/SPMemoryDataType_intel_MacBookPro8-2_detailLevel-mini_SPLIT.xml"),
        false, modules);
    EXPECT_EQ(modules,
              (std::vector<MemoryEntry>{{"BANK 0/DIMM0", 4194304}, {"BANK 1/DIMM0", 4194304}}));
}

TEST(PlistRealReportsTest, SerialAtaDisks) {
    std::vector<PhysicalDiskEntry> disks;
    ParseDiskReport(
        Load("macos/realworld/SPSerialATADataType_intel_MacBookPro8-2_detailLevel-mini_SPLIT.xml"),
        disks);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks[0].model, "TOSHIBA MK7559GSXF");
    // The disk size in bytes, 750156374016, is taken as reported with no rounding.
    EXPECT_EQ(disks[0].sizeBytes, 750156374016u);
    // The short report lists partitions under "volumes_anonymous", which is not counted.
    EXPECT_EQ(disks[0].volumeCount, 0);
    // The optical drive on the second port is reported like a disk, without a size.
    EXPECT_EQ(disks[1].model, "MATSHITADVD-R   UJ-8A8");
    EXPECT_EQ(disks[1].sizeBytes, 0u);
}

TEST(PlistRealReportsTest, StorageVolumes) {
    std::vector<LogicalDiskEntry> volumes;
    // The root volume of the report is expected with kind 3, its size and its free bytes in bytes.
    ParseVolumeReport(Load("macos/realworld/SPStorageDataType_intel_MacBookPro11-1.xml"), volumes);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_EQ(volumes[0].sizeBytes, 249661751296u);
    EXPECT_EQ(volumes[0].freeBytes, 23864803328u);
    // Kind 3 is the value the parser gives this root volume.
    EXPECT_EQ(volumes[0].kind, 3);
}

// Display reports of the shared collection (licences that keep them out of our fixtures): one
// entry per graphics adapter with its own values, Apple silicon and cards without a display
// included. Whole system reports are cut to their display section, which is what the "video"
// file holds.
TEST(PlistRealReportsTest, SharedDisplayTexts) {
    // The shared collection lies outside this source tree; when it is absent the test is skipped
    // rather than failed.
    const std::string dir = KX_SOURCE_DIR "/../shared/realworld/macos/system_profiler_text/";
    if (!boost::filesystem::exists(dir))
        GTEST_SKIP() << "no shared collection at " << dir;
    struct Case {
        const char *file;
        std::vector<VideoEntry> adapters;
    };
    const Case cases[] = {
        {"SPDisplaysDataType_text_dual-display.txt",
         {{"Intel HD Graphics 530", 1572864, 0, 0, 0},
          {"AMD Radeon Pro 450", 2097152, 2880, 1800, 24}}},
        {"SPDisplaysDataType_text_mojave-dual-video-cards.txt",
         {{"Intel HD Graphics 530", 1572864, 2880, 1800, 24},
          {"AMD Radeon Pro 450", 2097152, 0, 0, 0}}},
        {"SPDisplaysDataType_text_geforce-gt-730.txt",
         {{"Asus GeForce GT 730", 1048576, 1920, 1080, 32}}},
        {"full_text_apple-silicon_M1_MacBookAir10-1_macOS11.txt", {{"Apple M1", 0, 2560, 1600, 0}}},
        {"full_text_intel_10.6.txt", {{"ATI,RadeonHD2600", 262144, 1920, 1200, 32}}},
        {"full_text_macmini_10.6.txt", {{"NVIDIA GeForce 9400", 262144, 1920, 1080, 32}}},
        {"full_text_powerpc_10.5.txt", {{"GeForce 6600", 262144, 1680, 1050, 32}}},
    };
    for (const auto &c : cases) {
        std::ifstream in(dir + c.file);
        ASSERT_TRUE(in) << c.file;
        std::string line, section;
        // Tracks whether the reader is under the "Graphics/Displays:" heading. Any line that
        // starts without a space is a top-level heading and resets the flag, while empty lines
        // leave it unchanged.
        bool inside = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != ' ')
                inside = line == "Graphics/Displays:";
            if (inside)
                section += line + "\n";
        }
        // The extracted section is fed to ParseDisplayText as a stream, the same way the "video"
        // file would be read.
        std::istringstream video(section);
        std::vector<VideoEntry> adapters;
        ParseDisplayText(video, adapters);
        EXPECT_EQ(adapters, c.adapters) << c.file;
    }
}

} // namespace

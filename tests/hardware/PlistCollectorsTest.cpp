// Rules of the property-list hardware collectors, fed with values built by hand.
#include "hardware/PlistCollectors.h"

#include "../software/ScopedTimeZone.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

using namespace plisttest;

// ReportItems is found only when the root is an array whose first element is a dictionary holding
// an "_items" array. An empty "_items" still counts, but a usable dictionary placed after a
// non-dictionary first element is never looked at.
TEST(ReportItemsTest, FindsItemsOnlyInTheUsualShape) {
    struct Case {
        const char *what;
        boost::any root;
        bool found;
    };
    const Case cases[] = {
        {"usual shape", Report({S("x")}), true},
        {"empty items", Report({}), true},
        {"root is a dictionary", Dict{{"_items", Array{}}}, false},
        {"root is a string", S("x"), false},
        {"empty root array", Array{}, false},
        {"first element not a dictionary", Array{S("x"), Dict{{"_items", Array{}}}}, false},
        {"no _items", Array{Dict{{"items", Array{}}}}, false},
        {"_items not an array", Array{Dict{{"_items", Dict{}}}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportItems(c.root) != nullptr, c.found) << c.what;
}

// ClockMHzFromSpeed reads the leading number, taking a dot or a comma as the decimal mark. The
// unit must be spelled exactly "GHz" or "MHz", and the result is rounded to whole megahertz. So
// "2.8 Ghz" and a bare "2800" give 0, "2.8.1 GHz" stops at "2.8", and "2 GHz 500 MHz" keeps the
// first part.
TEST(ClockMHzTest, GigahertzMegahertzOrNothing) {
    struct Case {
        std::string speed;
        int32_t mhz;
    };
    // The saturation edges: 2147483.647 GHz is exactly 2147483647 MHz, which is INT32_MAX.
    // 2147483.648 is one past it and clamps to it, 2147483.646 stays one below, and a huge
    // negative clamps to INT32_MIN.
    const Case cases[] = {
        {"2.8 GHz", 2800},
        {"2 GHz", 2000},
        {"3.2GHz", 3200},
        {"3.46 GHz", 3460},
        // Reports written in a language with a decimal comma.
        {"1,4 GHz", 1400},
        {"2,26 GHz", 2260},
        {"800 MHz", 800},
        {"866.7 MHz", 867},
        {"533,3 MHz", 533},
        // Rounded to the nearest megahertz.
        {"2.6667 GHz", 2667},
        {"2.9999999 GHz", 3000},
        {"0.0000000000001 GHz", 0},
        {"2. GHz", 2000},
        {"2.8.1 GHz", 2800},
        {".5 GHz", 500},
        {"2.8 Ghz", 0},
        {"2800", 0},
        {"", 0},
        {"GHz", 0},
        {"2 GHz 500 MHz", 2000},
        {"  3 GHz", 3000},
        {"-1 GHz", -1000},
        {"-2.8 GHz", -2800},
        // Beyond the 32-bit field: saturated rather than wrapped.
        {"99999999999999999999 GHz", INT32_MAX},
        {"2147483.648 GHz", INT32_MAX},
        {"2147483.647 GHz", INT32_MAX},
        {"2147483.646 GHz", INT32_MAX - 1},
        {"-99999999999999999999.9 GHz", INT32_MIN},
        {"1." + std::string(100000, '9') + " GHz", 2000},
    };
    // The speed is cut to 40 characters in failure messages because one case carries a fraction of
    // 100000 nines. That case must still round 1.999… GHz up to 2000.
    for (const auto &c : cases)
        EXPECT_EQ(ClockMHzFromSpeed(c.speed), c.mhz) << "speed: [" << c.speed.substr(0, 40) << "]";
}

// MemorySizeKiB keeps only the whole part of the number and multiplies it by 1024 for MB or
// 1048576 for GB, so 1.5 GB gives 1 × 1048576 = 1048576. Lower-case units, TB and "Empty" give 0,
// and when both units appear, GB wins.
TEST(MemorySizeTest, GigabytesMegabytesOrNothing) {
    struct Case {
        std::string size;
        int32_t kib;
    };
    const Case cases[] = {
        {"8 GB", 8388608},
        {"16GB", 16777216},
        {"512 MB", 524288},
        {"1.5 GB", 1048576},
        {"Empty", 0},
        {"1 TB", 0},
        {"", 0},
        {"8 gb", 0},
        {"8 MB GB", 8388608},
        {"2047 GB", 2047 * 1048576},
        // 2048 GB no longer fits a 32-bit KiB count.
        {"2048 GB", INT32_MAX},
    };
    // 2047 GB is 2146435072 KiB, just under INT32_MAX (2147483647). 2048 GB would be 2147483648
    // KiB, so it clamps.
    for (const auto &c : cases)
        EXPECT_EQ(MemorySizeKiB(c.size), c.kib) << "size: [" << c.size << "]";
}

// An integer number_processors is taken as it is. A string counts only if it holds "proc "
// followed by three colon-separated counts somewhere in it, and then its first count is used.
// Anything else, including a real number or an absent key, gives 1.
TEST(TotalCoresTest, IntegerOrProcessorText) {
    struct Case {
        const char *what;
        Dict hardware;
        long cores;
    };
    const Case cases[] = {
        {"integer", {{"number_processors", L(8)}}, 8},
        {"proc text", {{"number_processors", S("proc 10:8:2")}}, 10},
        {"proc text found inside", {{"number_processors", S("cores: proc 12:8:4 total")}}, 12},
        {"plain number text", {{"number_processors", S("8")}}, 1},
        {"two counts only", {{"number_processors", S("proc 10:8")}}, 1},
        {"no space after proc", {{"number_processors", S("proc10:8:2")}}, 1},
        {"real number", {{"number_processors", boost::any(8.0)}}, 1},
        {"absent", {}, 1},
        {"huge", {{"number_processors", S("proc 99999999999999999999:1:1")}}, LONG_MAX},
    };
    // A count too large for a long clamps to LONG_MAX rather than wrapping.
    for (const auto &c : cases)
        EXPECT_EQ(TotalCores(c.hardware), c.cores) << c.what;
}

// The 4 MiB run of digits has no colons after "proc ", so the count falls back to 1. The same run
// placed before "proc 3:2:1" must not join the match, so 3 is read.
TEST(ProcessorPatternTest, LongLinesDoNotExhaustTheStack) {
    // A damaged report can hold one enormous string; the scan must stay linear and shallow.
    std::string digits(4 * 1024 * 1024, '7');
    EXPECT_EQ(TotalCores({{"number_processors", S("proc " + digits)}}), 1);
    EXPECT_EQ(TotalCores({{"number_processors", S(digits + "proc 3:2:1")}}), 3);
    // Neither the resolution, whose width has no height after " x ", nor the depth yields a
    // number. The single adapter therefore keeps only its chipset name and zeros.
    std::istringstream video("Chipset Model: X\nResolution: " + digits +
                             " x \nPixel Depth: " + digits + "-Bit Colour\n");
    std::vector<VideoEntry> adapters;
    ParseDisplayText(video, adapters);
    EXPECT_EQ(adapters, (std::vector<VideoEntry>{{"X", 0, 0, 0, 0}}));
}

// One hardware dictionary, the mode flag passed to the parser, and the CPU entries expected from
// it, each given as name, MHz and cores per package.
struct HardwareCase {
    const char *what;
    Dict hardware;
    bool chipTypeMode;
    std::vector<CpuEntry> cpus;
};

// One entry is made per package, each holding the total core count divided by the package count in
// integer division: 8 over 2 gives 4, and 7 over 2 gives 3. An absent packages key or a text value
// counts as one package, while zero or a negative count gives no entries. In chip mode the name
// comes only from chip_type, otherwise only from cpu_type.
TEST(HardwareReportTest, OneCpuEntryPerPackage) {
    const HardwareCase cases[] = {
        {"two Xeon packages",
         {{"number_processors", L(8)},
          {"packages", L(2)},
          {"cpu_type", S("Quad-Core Intel Xeon")},
          {"current_processor_speed", S("2.8 GHz")}},
         false,
         {{"Quad-Core Intel Xeon", 2800, 4}, {"Quad-Core Intel Xeon", 2800, 4}}},
        {"Apple silicon",
         {{"number_processors", S("proc 10:8:2")}, {"chip_type", S("Apple M1 Pro")}},
         true,
         {{"Apple M1 Pro", 0, 10}}},
        {"chip mode reads chip_type only",
         {{"chip_type", S("Apple M2")}, {"cpu_type", S("Intel")}},
         true,
         {{"Apple M2", 0, 1}}},
        {"slot mode does not fall back to chip_type",
         {{"chip_type", S("Apple M2")}},
         false,
         {{"", 0, 1}}},
        {"odd cores divide down",
         {{"number_processors", L(7)}, {"packages", L(2)}},
         false,
         {{"", 0, 3}, {"", 0, 3}}},
        // Counts beyond the 32-bit field saturate instead of wrapping (2^32 + 5 must not read
        // as 5 cores).
        {"core count beyond 32 bits", {{"number_processors", L(4294967301)}}, false,
         {{"", 0, INT32_MAX}}},
        {"per-package count beyond 32 bits",
         {{"number_processors", L(4294967301)}, {"packages", L(2)}},
         false,
         {{"", 0, INT32_MAX}, {"", 0, INT32_MAX}}},
        {"negative count beyond 32 bits", {{"number_processors", L(-4294967301)}}, false,
         {{"", 0, INT32_MIN}}},
        {"proc text beyond 32 bits", {{"number_processors", S("proc 4294967301:1:1")}}, false,
         {{"", 0, INT32_MAX}}},
        {"no packages", {{"packages", L(0)}}, false, {}},
        {"negative packages", {{"packages", L(-3)}}, false, {}},
        {"packages as text count as one", {{"packages", S("2")}}, false, {{"", 0, 1}}},
        {"megahertz", {{"current_processor_speed", S("800 MHz")}}, false, {{"", 800, 1}}},
        {"speed of another type", {{"current_processor_speed", L(2800)}}, false, {{"", 0, 1}}},
    };
    // Every case returns true, even those that produce no CPU entries, because a hardware
    // dictionary is present in each.
    for (const auto &c : cases) {
        SystemEntry system;
        std::vector<CpuEntry> cpus;
        EXPECT_TRUE(ParseHardwareReport(Report({c.hardware}), c.chipTypeMode, system, cpus))
            << c.what;
        // For the per-package case the division works on the wide value: 4294967301 / 2 =
        // 2147483650, still above INT32_MAX, so each package clamps. Clamping first and then
        // dividing would have given 1073741823.
        EXPECT_EQ(cpus, c.cpus) << c.what;
    }
}

// The model comes from machine_name, not machine_model. The manufacturer is a fixed value that the
// dictionary does not hold, while the serial number and UUID are copied as they stand.
TEST(HardwareReportTest, MachineFields) {
    SystemEntry system;
    std::vector<CpuEntry> cpus;
    const Dict hardware = {{"machine_name", S("MacBook Pro")},
                           {"machine_model", S("MacBookPro18,3")},
                           {"serial_number", S("XY42EDVYNN")},
                           {"platform_UUID", S("48F1516D-23AB-4242-BB81-6F32D193D3F2")}};
    ASSERT_TRUE(ParseHardwareReport(Report({hardware}), true, system, cpus));
    SystemEntry expected;
    expected.manufacturer = "Apple Inc.";
    expected.model = "MacBook Pro";
    expected.serialNumber = "XY42EDVYNN";
    expected.uuid = "48F1516D-23AB-4242-BB81-6F32D193D3F2";
    EXPECT_EQ(system, expected);
}

// A package count of 2^40 would ask for over a trillion entries, so the parser caps the list at
// 1024.
TEST(HardwareReportTest, HugePackageCountIsBounded) {
    SystemEntry system;
    std::vector<CpuEntry> cpus;
    ASSERT_TRUE(
        ParseHardwareReport(Report({Dict{{"packages", L(1L << 40)}}}), false, system, cpus));
    EXPECT_EQ(cpus.size(), 1024u);
}

// When the first report item is not a dictionary, or there is none, the parser returns false and
// leaves both outputs untouched, even if a later item is a usable dictionary.
TEST(HardwareReportTest, ReportsWithoutAHardwareDictionary) {
    struct Case {
        const char *what;
        boost::any root;
    };
    const Case cases[] = {
        {"empty items", Report({})},
        {"item not a dictionary", Report({S("x"), Dict{{"platform_UUID", S("u")}}})},
        {"root not an array", S("x")},
    };
    for (const auto &c : cases) {
        SystemEntry system;
        std::vector<CpuEntry> cpus;
        EXPECT_FALSE(ParseHardwareReport(c.root, false, system, cpus)) << c.what;
        EXPECT_TRUE(cpus.empty()) << c.what;
        EXPECT_EQ(system, SystemEntry()) << c.what;
    }
}

// Only the first item is examined, and chip_type must be a string. An empty string still counts,
// but a number, or a chip_type found only in a later item, does not.
TEST(ChipTypeModeTest, DecidedByTheFirstHardwareItem) {
    struct Case {
        const char *what;
        boost::any root;
        bool chipType;
    };
    const Case cases[] = {
        {"chip_type string", Report({Dict{{"chip_type", S("Apple M1")}}}), true},
        {"empty chip_type string", Report({Dict{{"chip_type", S("")}}}), true},
        {"cpu_type only", Report({Dict{{"cpu_type", S("Intel Core i7")}}}), false},
        {"chip_type of another type", Report({Dict{{"chip_type", L(1)}}}), false},
        {"chip_type in a later item", Report({Dict{}, Dict{{"chip_type", S("M1")}}}), false},
        {"empty items", Report({}), false},
        {"no report", S("x"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportHasChipType(c.root), c.chipType) << c.what;
}

// A line counts only if it begins with the key and a colon. Its value is everything after the
// first colon, so "a:b" survives, with spaces, tabs and a trailing carriage return trimmed. A
// later line with the same key overwrites an earlier one, and "ProductVersionExtra" is not taken
// for "ProductVersion".
TEST(ProductInfoTest, NameAndVersionFromTheVersionTool) {
    struct Case {
        std::string text, name, version;
    };
    const Case cases[] = {
        // Outputs of the product version tool as found on real machines.
        {"ProductName:\tMac OS X\nProductVersion:\t10.14.1\nBuildVersion:\t18B75\n", "Mac OS X",
         "10.14.1"},
        {"ProductName:         macOS\nProductVersion:      13.3\nBuildVersion:        22E252\n",
         "macOS", "13.3"},
        // The extra version line of a rapid security response does not replace the version.
        {"ProductName:\tmacOS\nProductVersion:\t13.3.1\nProductVersionExtra:\t(a)\n", "macOS",
         "13.3.1"},
        {"ProductVersion: 1\nProductVersion: 2\n", "", "2"},
        {"ProductName macOS\nProductName: a:b \r\n", "a:b", ""},
        // Only lines that begin with the key count.
        {"  ProductName: indented\n", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        std::istringstream os(c.text);
        SystemEntry system;
        ParseProductInfo(os, system);
        EXPECT_EQ(system.osName, c.name) << c.text;
        EXPECT_EQ(system.osVersion, c.version) << c.text;
    }
}

// A whole report root, the parser mode, and the modules expected in order.
struct MemoryCase {
    const char *what;
    boost::any root;
    bool chipTypeMode;
    std::vector<MemoryEntry> expected;
};

// In slot mode each report item is a group whose _items array lists modules, named by _name and
// sized by dimm_size. In chip mode only the first item is read, as a single module named by
// dimm_type and sized by SPMemoryDataType.
TEST(MemoryReportTest, SlotAndSingleItemLayouts) {
    const Dict slot1 = {{"_name", S("BANK 0/DIMM0")}, {"dimm_size", S("8 GB")}};
    const Dict slot2 = {{"_name", S("BANK 1/DIMM0")}, {"dimm_size", S("8 GB")}};
    const Dict emptySlot = {{"_name", S("BANK 2/DIMM0")}, {"dimm_size", S("Empty")}};
    const MemoryCase cases[] = {
        {"three slots",
         Report({Dict{{"_name", S("Memory Slots")}, {"_items", Array{slot1, slot2, emptySlot}}}}),
         false,
         {{"BANK 0/DIMM0", 8388608}, {"BANK 1/DIMM0", 8388608}, {"BANK 2/DIMM0", 0}}},
        {"two groups, odd members skipped",
         Report(
             {Dict{{"_items",
                    Array{Dict{{"_name", S("A")}, {"dimm_size", S("512 MB")}}, S("not a module")}}},
              S("not a group"), Dict{{"_name", S("no items")}}, Dict{{"_items", S("not an array")}},
              Dict{{"_items", Array{Dict{{"dimm_size", L(8)}}}}}}),
         false,
         {{"A", 524288}, {"", 0}}},
        {"single item",
         Report({Dict{{"SPMemoryDataType", S("16 GB")}, {"dimm_type", S("LPDDR5")}}}),
         true,
         {{"LPDDR5", 16777216}}},
        {"single item without size",
         Report({Dict{{"dimm_type", S("LPDDR4")}}}),
         true,
         {{"LPDDR4", 0}}},
        {"single-item mode reads only the first item",
         Report({Dict{{"SPMemoryDataType", S("8 GB")}}, Dict{{"SPMemoryDataType", S("8 GB")}}}),
         true,
         {{"", 8388608}}},
        {"single-item mode ignores slots",
         Report({Dict{{"_items", Array{slot1}}}}),
         true,
         {{"", 0}}},
        {"slot mode ignores a single item",
         Report({Dict{{"SPMemoryDataType", S("16 GB")}}}),
         false,
         {}},
        {"empty items, single-item mode", Report({}), true, {}},
        {"first item not a dictionary", Report({S("x"), Dict{}}), true, {}},
        {"no report", Array{}, true, {}},
    };
    // Non-dictionary groups or members, and groups without an _items array, are skipped. A
    // dictionary member lacking both keys still yields an entry with an empty name and size 0.
    for (const auto &c : cases) {
        std::vector<MemoryEntry> modules;
        ParseMemoryReport(c.root, c.chipTypeMode, modules);
        EXPECT_EQ(modules, c.expected) << c.what;
    }
}

// Builds the expected disk with only model, size and volume count set. Every other field keeps its
// default, so equality also checks that the parser leaves those fields alone.
PhysicalDiskEntry Disk(const std::string &model, uint64_t size, int32_t volumes) {
    PhysicalDiskEntry entry;
    entry.model = model;
    entry.sizeBytes = size;
    entry.volumeCount = volumes;
    return entry;
}

// Disks are gathered from each controller's _items in order, and a disk needs a non-empty _name.
// The size is read only from an integer, and volumes counts every element of an array, including
// the non-dictionary "c", which makes three.
TEST(DiskReportTest, DisksOfEachController) {
    const Array threeVolumes = {Dict{{"_name", S("a")}}, Dict{{"_name", S("b")}}, S("c")};
    const boost::any root = Report({
        Dict{{"_name", S("SATA Controller")},
             {"_items",
              Array{Dict{{"_name", S("APPLE SSD SM0512F")},
                         {"size_in_bytes", L(500277790720)},
                         {"volumes", threeVolumes}},
                    Dict{{"size_in_bytes", L(1)}}, // no name: not reported
                    Dict{{"_name", S("")}}, Dict{{"_name", S("No volumes")}, {"volumes", S("x")}},
                    Dict{{"_name", S("Size as text")}, {"size_in_bytes", S("1000")}},
                    S("not a disk")}}},
        Dict{{"_name", S("Empty controller")}},
        Dict{{"_items", Array{Dict{{"_name", S("Second")}, {"volumes", Array{}}}}}},
    });
    std::vector<PhysicalDiskEntry> disks;
    ParseDiskReport(root, disks);
    const std::vector<PhysicalDiskEntry> expected = {
        Disk("APPLE SSD SM0512F", 500277790720, 3), Disk("No volumes", 0, 0),
        Disk("Size as text", 0, 0), Disk("Second", 0, 0)};
    // Controllers without _items add nothing, and the second controller's disk comes after all of
    // the first controller's disks.
    EXPECT_EQ(disks, expected);
}

// Every dictionary item becomes a volume of kind 3. The mount point and sizes are set only when
// present with an integer or string type as needed, so the text size of "Unmounted" leaves 0, and
// no _name is stored.
TEST(VolumeReportTest, EveryDictionaryItemIsAVolume) {
    const boost::any root =
        Report({Dict{{"_name", S("Macintosh HD")},
                     {"mount_point", S("/")},
                     {"size_in_bytes", L(499055067136)},
                     {"free_space_in_bytes", L(123456789)}},
                S("not a volume"), Dict{{"_name", S("Unmounted")}, {"size_in_bytes", S("5")}}});
    std::vector<LogicalDiskEntry> volumes;
    ParseVolumeReport(root, volumes);
    LogicalDiskEntry root0, unmounted;
    root0.mountPoint = "/";
    root0.sizeBytes = 499055067136;
    root0.freeBytes = 123456789;
    root0.kind = 3;
    unmounted.kind = 3;
    EXPECT_EQ(volumes, (std::vector<LogicalDiskEntry>{root0, unmounted}));
}

// A "Chipset Model" line opens a new adapter, and VRAM given in MB or GB is turned into KiB: 512
// MB gives 524288 and 2 GB gives 2097152. Only the first "W x H" resolution and the first "N-Bit
// Color" depth of each adapter are kept, whether the depth line is called Pixel Depth, Framebuffer
// Depth or Depth.
TEST(DisplayTextTest, OneEntryPerAdapterWithItsOwnValues) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<VideoEntry> expected;
    };
    const Case cases[] = {
        {"two adapters, the second without VRAM or resolution",
         "Graphics/Displays:\n\n"
         "    Intel HD Graphics 3000:\n\n"
         "      Chipset Model: Intel HD Graphics 3000\n"
         "      Type: GPU\n"
         "      VRAM (Dynamic, Max): 512 MB\n"
         "      Displays:\n"
         "        Color LCD:\n"
         "          Resolution: 1440 x 900\n"
         "          Pixel Depth: 32-Bit Color (ARGB8888)\n"
         "    AMD Radeon HD 6750M:\n\n"
         "      Chipset Model: AMD Radeon HD 6750M\n"
         "      Displays:\n"
         "          Pixel Depth: 30-Bit Color (ARGB2101010)\n",
         {{"Intel HD Graphics 3000", 524288, 1440, 900, 32}, {"AMD Radeon HD 6750M", 0, 0, 0, 30}}},
        {"first adapter drives no display, the second one does",
         "Chipset Model: Intel HD Graphics 530\nVRAM (Dynamic, Max): 1536 MB\n"
         "Chipset Model: AMD Radeon Pro 450\nVRAM (Dynamic, Max): 2048 MB\n"
         "Resolution: 2880 x 1800 Retina\nFramebuffer Depth: 24-Bit Color (ARGB8888)\n",
         {{"Intel HD Graphics 530", 1572864, 0, 0, 0},
          {"AMD Radeon Pro 450", 2097152, 2880, 1800, 24}}},
        {"Apple silicon: no VRAM and no depth line",
         "Chipset Model: Apple M1\nType: GPU\nResolution: 2560 x 1600 Retina\n"
         "Main Display: Yes\n",
         {{"Apple M1", 0, 2560, 1600, 0}}},
        {"the first display of an adapter counts",
         "Chipset Model: A\nVRAM (Total): 2 GB\nResolution: 2560 x 1600 Retina\n"
         "Pixel Depth: 24-Bit Color\nResolution: 1920 x 1080\nPixel Depth: 32-Bit Color\n",
         {{"A", 2097152, 2560, 1600, 24}}},
        {"a display without resolution leaves it to the next one",
         "Chipset Model: A\nStatus: No Display Connected\nResolution: 1920 x 1080 @ 60 Hz\n"
         "Pixel Depth: 32-Bit Color (ARGB8888)\n",
         {{"A", 0, 1920, 1080, 32}}},
        {"the oldest systems call the line Depth",
         "Chipset Model: GeForce 6600\nVRAM (Total): 256 MB\nResolution: 1680 x 1050 @ 60 Hz\n"
         "Depth: 32-Bit Color\nCore Image: Hardware Accelerated\n",
         {{"GeForce 6600", 262144, 1680, 1050, 32}}},
        {"depth without the pattern keeps 0",
         "Chipset Model: A\nPixel Depth: 32-bit color\nPixel Depth: Unknown\n",
         {{"A", 0, 0, 0, 0}}},
        {"lines before any chipset belong to no adapter",
         "VRAM (Total): 256 MB\nResolution: 800 x 600\nPixel Depth: 32-Bit Color\n"
         "Chipset Model: B\n",
         {{"B", 0, 0, 0, 0}}},
        {"no chipset, no entry", "Pixel Depth: 32-Bit Color\nVRAM: 1 GB\n", {}},
        {"resolution without the pattern keeps zeros",
         "Chipset Model: A\nResolution: 1920x1080\nPixel Depth: 8-Bit Color\n",
         {{"A", 0, 0, 0, 8}}},
        {"keys are matched after trimming, values trimmed",
         "\t Chipset Model :  B  \r\nVRAM:1024 MB\nPixel Depth: 16-Bit Color\n",
         {{"B", 1048576, 0, 0, 16}}},
        {"no colon, no key", "Chipset Model A\nPixel Depth 32-Bit Color\n", {}},
        {"empty text", "", {}},
    };
    // Values on lines before the first chipset are dropped. Lines without a colon are not keys, so
    // text with no keyed chipset gives no entries at all.
    for (const auto &c : cases) {
        std::istringstream video(c.text);
        std::vector<VideoEntry> adapters;
        ParseDisplayText(video, adapters);
        EXPECT_EQ(adapters, c.expected) << c.what;
    }
}

// The expected adapter has present set to 1 and the given description; every other field is left
// at its default.
NetworkAdapterEntry Adapter(const std::string &description) {
    NetworkAdapterEntry entry;
    entry.present = 1;
    entry.description = description;
    return entry;
}

// The description is the service _name followed by the interface name in brackets when there is
// one. DHCP is flagged from ConfigMethod, and wireless from the AirPort type.
TEST(NetworkReportTest, ServiceVariants) {
    struct Case {
        const char *what;
        Dict service;
        bool reported;
        NetworkAdapterEntry expected;
    };
    // Of the two addresses only the first is kept, while the two DNS servers fill both DNS fields.
    NetworkAdapterEntry wifi = Adapter("Wi-Fi (en0)");
    wifi.dhcpEnabled = 1;
    wifi.wireless = 1;
    wifi.ipAddress = "192.168.1.20";
    wifi.subnetMask = "255.255.255.0";
    wifi.gateway = "192.168.1.1";
    wifi.dhcpServer = "192.168.1.1";
    wifi.macAddress = "a4:83:e7:00:11:22";
    wifi.dnsServer1 = "192.168.1.1";
    wifi.dnsServer2 = "8.8.8.8";

    NetworkAdapterEntry manual = Adapter("Ethernet");
    manual.ipAddress = "10.0.0.5";
    manual.subnetMask = "255.0.0.0";

    NetworkAdapterEntry manualArray = Adapter("Ethernet (en0)");
    manualArray.ipAddress = "192.168.5.10";
    manualArray.subnetMask = "255.255.255.0";
    manualArray.gateway = "192.168.5.1";

    // A DHCP subnet mask wins over the first SubnetMasks entry. The DHCP flag stays 0 here because
    // ConfigMethod is absent, even though a dhcp dictionary is present.
    NetworkAdapterEntry dhcpMask = Adapter("LAN (en1)");
    dhcpMask.subnetMask = "255.255.0.0";
    dhcpMask.dhcpServer = "10.0.0.1";

    // A non-string second DNS entry is dropped. When the first entry is not a string, no DNS
    // server is set at all and the second does not move up.
    NetworkAdapterEntry firstDnsOnly = Adapter("A (en2)");
    firstDnsOnly.dnsServer1 = "1.1.1.1";

    const Case cases[] = {
        {"wireless DHCP service",
         {{"_name", S("Wi-Fi")},
          {"type", S("AirPort")},
          {"IPv4", Dict{{"ConfigMethod", S("DHCP")},
                        {"InterfaceName", S("en0")},
                        {"Router", S("192.168.1.1")},
                        {"Addresses", Array{S("192.168.1.20"), S("192.168.1.21")}},
                        {"SubnetMasks", S("255.255.255.0")}}},
          {"dhcp", Dict{{"dhcp_server_identifier", S("192.168.1.1")}}},
          {"Ethernet", Dict{{"MAC Address", S("a4:83:e7:00:11:22")}}},
          {"DNS", Dict{{"ServerAddresses", Array{S("192.168.1.1"), S("8.8.8.8")}}}}},
         true,
         wifi},
        {"manual, no interface name",
         {{"_name", S("Ethernet")},
          {"type", S("Ethernet")},
          {"IPv4", Dict{{"ConfigMethod", S("Manual")},
                        {"Addresses", Array{S("10.0.0.5")}},
                        {"SubnetMasks", S("255.0.0.0")}}}},
         true,
         manual},
        {"manual address with its masks as an array, as real reports give them",
         {{"_name", S("Ethernet")},
          {"IPv4", Dict{{"ConfigMethod", S("Manual")},
                        {"InterfaceName", S("en0")},
                        {"Router", S("192.168.5.1")},
                        {"Addresses", Array{S("192.168.5.10"), S("192.168.5.11")}},
                        {"SubnetMasks", Array{S("255.255.255.0"), S("255.255.0.0")}}}}},
         true,
         manualArray},
        {"a mask array starting with another type, or empty, gives no mask",
         {{"_name", S("B")}, {"IPv4", Dict{{"SubnetMasks", Array{L(24), S("255.0.0.0")}}}}},
         true,
         Adapter("B")},
        {"empty mask array",
         {{"_name", S("B")}, {"IPv4", Dict{{"SubnetMasks", Array{}}}}},
         true,
         Adapter("B")},
        {"the DHCP mask replaces the first of the array",
         {{"_name", S("LAN")},
          {"IPv4", Dict{{"InterfaceName", S("en1")},
                        {"SubnetMasks", Array{S("255.255.255.0")}},
                        {"Addresses", Array{}}}},
          {"dhcp", Dict{{"dhcp_server_identifier", S("10.0.0.1")},
                        {"dhcp_subnet_mask", S("255.255.0.0")}}}},
         true,
         dhcpMask},
        {"second DNS address not a string, first address not a string",
         {{"_name", S("A")},
          {"IPv4", Dict{{"InterfaceName", S("en2")}, {"Addresses", Array{L(1)}}}},
          {"DNS", Dict{{"ServerAddresses", Array{S("1.1.1.1"), L(8)}}}}},
         true,
         firstDnsOnly},
        {"first DNS address not a string",
         {{"_name", S("B")},
          {"IPv4", Dict{}},
          {"DNS", Dict{{"ServerAddresses", Array{L(1), S("8.8.8.8")}}}}},
         true,
         Adapter("B")},
        {"no IPv4 dictionary", {{"_name", S("Bluetooth PAN")}, {"IPv4", S("x")}}, false, {}},
        {"no name, no interface", {{"IPv4", Dict{{"ConfigMethod", S("DHCP")}}}}, false, {}},
        {"interface without a name",
         {{"IPv4", Dict{{"InterfaceName", S("en3")}}}},
         true,
         Adapter(" (en3)")},
    };
    // A service is dropped when it has no IPv4 dictionary, or when it has neither a name nor an
    // interface. An interface alone gives a description with a leading space.
    for (const auto &c : cases) {
        std::vector<NetworkAdapterEntry> adapters;
        ParseNetworkReport(Report({c.service}), adapters);
        if (!c.reported) {
            EXPECT_TRUE(adapters.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(adapters.size(), 1u) << c.what;
        EXPECT_EQ(adapters[0], c.expected) << c.what;
    }
}

// Services are reported in the order they appear, and a non-dictionary item between them is
// skipped.
TEST(NetworkReportTest, ServicesInOrderNonDictionariesSkipped) {
    std::vector<NetworkAdapterEntry> adapters;
    ParseNetworkReport(Report({Dict{{"_name", S("One")}, {"IPv4", Dict{}}}, S("x"),
                               Dict{{"_name", S("Two")}, {"IPv4", Dict{}}}}),
                       adapters);
    EXPECT_EQ(adapters, (std::vector<NetworkAdapterEntry>{Adapter("One"), Adapter("Two")}));
}

// The text after the comma is read as local time in the zone of each case, so the instant depends
// on that zone. The Tokyo result is 32400 seconds, nine hours, earlier than the UTC one for the
// same text.
TEST(LastLoginTest, UserAndLocalTime) {
    struct Case {
        const char *zone;
        std::string line;
        std::string user;
        int64_t time;
    };
    const Case cases[] = {
        {kTokyoZone, "admin,Dec 07 01:59 2026", "admin", 1796576340},
        {"UTC0", "admin,Dec 07 01:59 2026", "admin", 1796608740},
        {"UTC0", ",Dec 07 01:59 2026", "", 1796608740},
        // Summer time applies in July: 12:00 in Berlin is 10:00 UTC.
        {kBerlinZone, "root,Jul 07 12:00 2026", "root", 1783418400},
        {"UTC0", "admin", "", 0},
        {"UTC0", "", "", 0},
        {"UTC0", "admin,yesterday", "admin", 0},
        {"UTC0", "a,b,Dec 07 01:59 2026", "a", 0},
    };
    // The user is the part before the first comma even when the time cannot be read, and a line
    // without a comma gives no user. A second comma makes the time unreadable, and lastLoginText
    // stays empty in every case.
    for (const auto &c : cases) {
        ScopedTimeZone zone(c.zone);
        HardwareRecord record;
        ParseLastLogin(c.line, record);
        EXPECT_EQ(record.lastLoginUser, c.user) << c.zone << " [" << c.line << "]";
        EXPECT_EQ(record.lastLoginText, "") << c.line;
        EXPECT_EQ(record.lastLoginTime, c.time) << c.zone << " [" << c.line << "]";
    }
}

// A time that cannot be parsed leaves the earlier lastLoginTime as it was, while the user is still
// set.
TEST(LastLoginTest, UnreadableTimeKeepsTheEarlierValue) {
    HardwareRecord record;
    record.lastLoginTime = 42;
    ParseLastLogin("admin,not a date", record);
    EXPECT_EQ(record.lastLoginUser, "admin");
    EXPECT_EQ(record.lastLoginTime, 42);
}

} // namespace

// Damaged reports on a fixture machine: each report file in turn is truncated, emptied,
// replaced by garbage, given another root shape, a reference cycle or very deep nesting. The
// collectors must finish, drop only what the damaged file held, and keep everything else.
#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

#include "../hardware/PlistTestSupport.h"
#include "MacMachines.h"
#include "ScopedTimeZone.h"
#include "ScratchDir.h"
#include "SoftwareEntryPrinter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

namespace fs = boost::filesystem;
using namespace macfixture;

// Everything one collection yields: the record both managers fill and the software list, so a
// damaged run can be compared whole with the intact run.
struct Inventory {
    HardwareRecord record;
    std::vector<SoftwareEntry> software;
};

// Runs the hardware manager first, then the software manager, over the same directory and with one
// shared record; the directory is passed as both constructor paths. Anything either manager throws
// reaches the caller, where the tests catch it with ASSERT_NO_THROW.
Inventory CollectFrom(const std::string &resultDir) {
    Inventory inventory;
    CHWInfoManager hardware(resultDir, resultDir, &inventory.record);
    hardware.Collect();
    CSWInfoManager software(resultDir, resultDir, &inventory.record);
    software.Collect();
    inventory.software = software.Software();
    return inventory;
}

// 32-byte trailer of a binary property list with one-byte offsets and references.
std::string Trailer(uint8_t objects, uint8_t offsetTable) {
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    // Object count and table offset each sit in the last byte of an eight-byte field, so one byte
    // is enough for values up to 255.
    trailer[15] = static_cast<char>(objects);
    trailer[31] = static_cast<char>(offsetTable);
    return trailer;
}

// An array that holds itself.
std::string SelfContainingArray() {
    // Eleven bytes in all, an explicit length because std::string would stop at the embedded NUL;
    // the one-byte offset table starts at byte 10, which is why the trailer records 10.
    return std::string("bplist00\xA1\x00\x08", 11) + Trailer(1, 10);
}

// The usual report shape whose "_items" refers back to the root array.
std::string CyclicReport() {
    // The objects start at byte 8 and are 2, 3 and 7 bytes long, so their offsets are 8, 10 and 13
    // and the offset table follows at byte 20.
    std::string objects =
        std::string("\xA1\x01", 2) + std::string("\xD1\x02\x00", 3) + "\x56_items";
    return "bplist00" + objects + std::string("\x08\x0A\x0D", 3) + Trailer(3, 20);
}

// Arrays nested `depth` deep, in binary form: object i holds object i + 1.
std::string DeepBinary(uint32_t depth) {
    std::string body;
    std::string offsets;
    for (uint32_t i = 0; i < depth; ++i) {
        // Each object's offset is its position after the 8-byte header, written big-endian in four
        // bytes to match the offset size set in the trailer below.
        const uint32_t offset = 8 + static_cast<uint32_t>(body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            offsets += static_cast<char>((offset >> shift) & 0xFF);
        // Every object but the last holds a four-byte reference to the next one; the last is
        // written without a reference, which ends the chain.
        if (i + 1 < depth) {
            body += '\xA1';
            for (int shift = 24; shift >= 0; shift -= 8)
                body += static_cast<char>(((i + 1) >> shift) & 0xFF);
        } else {
            body += '\xA0';
        }
    }
    // With depth 100000 the body is 5 * 99999 + 1 = 499996 bytes, so the table starts at 500004,
    // far beyond one byte; this is why offsets and references take four bytes.
    const uint64_t tableOffset = 8 + body.size();
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    // Object count and table offset fill their whole eight-byte trailer fields, most significant
    // byte first.
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<char>((uint64_t(depth) >> (8 * (7 - i))) & 0xFF);
        trailer[24 + i] = static_cast<char>((tableOffset >> (8 * (7 - i))) & 0xFF);
    }
    return "bplist00" + body + offsets + trailer;
}

// Opens and then closes `depth` arrays, so the XML is well formed and its only problem is how deep
// it nests.
std::string DeepXml(int depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>\n";
}

std::string Garbage(size_t size) {
    std::string bytes;
    // A fixed start state makes the shift-and-xor sequence the same on every run, so a failing
    // damage reproduces with identical bytes.
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low byte of each state is used.
        bytes += static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// One way to spoil a report; its name goes into every failure message.
struct Damage {
    const char *name;
    std::function<std::string(const std::string &)> apply; // intact bytes -> damaged bytes
};

// Only the two cuts use the intact bytes; every other entry replaces the file outright. The XML
// replacements are well-formed property lists of the wrong shape, which must still add nothing.
const Damage kDamages[] = {
    {"truncated to half", [](const std::string &b) { return b.substr(0, b.size() / 2); }},
    // Loses the XML closing tag, or most of the binary trailer.
    {"last ten bytes cut", [](const std::string &b) { return b.substr(0, b.size() - 10); }},
    {"empty", [](const std::string &) { return std::string(); }},
    {"garbage", [](const std::string &) { return Garbage(4096); }},
    {"binary header with garbage", [](const std::string &) { return "bplist00" + Garbage(200); }},
    {"dictionary root",
     [](const std::string &) {
         return std::string("<plist version=\"1.0\"><dict><key>_items</key><array><dict>"
                            "<key>_name</key><string>x</string></dict></array></dict></plist>");
     }},
    {"root array starting with a string",
     [](const std::string &) {
         return std::string("<plist version=\"1.0\"><array><string>x</string><dict>"
                            "<key>_items</key><array/></dict></array></plist>");
     }},
    {"empty items",
     [](const std::string &) {
         return std::string("<plist><array><dict><key>_items</key><array/></dict></array></plist>");
     }},
    {"array holding itself", [](const std::string &) { return SelfContainingArray(); }},
    {"items referring to the root", [](const std::string &) { return CyclicReport(); }},
    {"deep XML nesting", [](const std::string &) { return DeepXml(100000); }},
    {"deep binary nesting", [](const std::string &) { return DeepBinary(100000); }},
};

// What a damaged report may no longer contribute to the inventory.
void ForgetReport(const std::string &file, bool chipTypeMachine, Inventory &inventory) {
    HardwareRecord &r = inventory.record;
    // Keeps a disk only when "model names Samsung or APPLE SSD" differs from `nvme`. For a damaged
    // nvme_disk.xml, a model containing APPLE SSD gives true, equal to true, so the disk goes; for
    // physical_disk.xml the same disk stays.
    auto dropDisks = [&r](bool nvme) {
        std::vector<PhysicalDiskEntry> kept;
        for (const auto &disk : r.physicalDisks)
            if ((disk.model.find("Samsung") != std::string::npos ||
                 disk.model.find("APPLE SSD") != std::string::npos) != nvme)
                kept.push_back(disk);
        r.physicalDisks = kept;
    };
    // Video adapters and the last-login fields are never removed here, so every damage must leave
    // them exactly as in the intact run.
    if (file == "hardware.xml") {
        r.systems.clear();
        r.cpus.clear();
        // Without the hardware report the memory report is read in the slot layout, which a
        // single-item report does not have.
        if (chipTypeMachine)
            r.memoryModules.clear();
    } else if (file == "mem.xml") {
        r.memoryModules.clear();
    } else if (file == "physical_disk.xml") {
        dropDisks(false);
    } else if (file == "nvme_disk.xml") {
        dropDisks(true);
    } else if (file == "logical_disk.xml") {
        r.logicalDisks.clear();
    } else if (file == "nics") {
        r.networkAdapters.clear();
    } else if (file == "app") {
        inventory.software.clear();
    }
}

// Compares part by part rather than the whole record, so a failure names the part that differs;
// `what` tags each message with machine, form, report and damage.
void ExpectSameInventory(const Inventory &actual, const Inventory &expected,
                         const std::string &what) {
    const HardwareRecord &a = actual.record;
    const HardwareRecord &e = expected.record;
    EXPECT_EQ(a.systems, e.systems) << what;
    EXPECT_EQ(a.cpus, e.cpus) << what;
    EXPECT_EQ(a.memoryModules, e.memoryModules) << what;
    EXPECT_EQ(a.physicalDisks, e.physicalDisks) << what;
    EXPECT_EQ(a.logicalDisks, e.logicalDisks) << what;
    EXPECT_EQ(a.videoAdapters, e.videoAdapters) << what;
    EXPECT_EQ(a.networkAdapters, e.networkAdapters) << what;
    EXPECT_EQ(a.lastLoginUser, e.lastLoginUser) << what;
    EXPECT_EQ(a.lastLoginTime, e.lastLoginTime) << what;
    EXPECT_EQ(actual.software, expected.software) << what;
}

// The intact machine, collected from a result directory of the agent's name.
Inventory CollectIntact(const std::string &source) {
    ScratchDir dir;
    CopyMachine(source, dir.Path("result"));
    return CollectFrom(dir.Path("result"));
}

// Reports without an extension are handled like the rest; any report a form lacks is skipped by
// the test.
const char *const kReports[] = {
    "hardware.xml", "mem.xml", "physical_disk.xml", "nvme_disk.xml", "logical_disk.xml",
    "nics",         "app"};

TEST(BadReportTest, EachDamagedReportCostsOnlyItsOwnPart) {
    ScopedTimeZone zone("UTC0");
    for (const char *machine : kMachines) {
        for (const char *form : kForms) {
            const std::string source = MachineDir(machine) + "/" + form;
            const Inventory intact = CollectIntact(source);
            // An empty baseline would let every damaged run pass trivially, so the intact
            // collection must at least hold a system.
            ASSERT_FALSE(intact.record.systems.empty()) << source;
            // Only the apple-silicon machine takes the single-item memory rule in ForgetReport.
            const bool chipType = std::string(machine) == "apple-silicon";
            for (const char *report : kReports) {
                if (!fs::exists(source + "/" + report))
                    continue;
                const std::string bytes = ReadFile(source + "/" + report);
                for (const Damage &damage : kDamages) {
                    // Each damage starts from a fresh copy, so damages never pile up across
                    // iterations.
                    ScratchDir dir;
                    CopyMachine(source, dir.Path("result"));
                    dir.Write(std::string("result/") + report, damage.apply(bytes));
                    Inventory expected = intact;
                    ForgetReport(report, chipType, expected);
                    const std::string what =
                        std::string(machine) + "/" + form + "/" + report + ": " + damage.name;
                    Inventory actual;
                    // The ASSERT ends the whole test at the first throw, since the comparisons
                    // after it would have nothing to compare.
                    ASSERT_NO_THROW(actual = CollectFrom(dir.Path("result"))) << what;
                    ExpectSameInventory(actual, expected, what);
                }
            }
        }
    }
}

TEST(BadReportTest, ReportsThatAreDirectoriesOrDanglingLinks) {
    const std::string source = MachineDir("intel-macpro") + "/xml";
    const Inventory intact = CollectIntact(source);
    for (const char *report : kReports) {
        for (bool directory : {true, false}) {
            ScratchDir dir;
            CopyMachine(source, dir.Path("result"));
            const std::string path = dir.Path(std::string("result/") + report);
            // The copied report is removed first; creating a directory or a link would fail on the
            // existing file.
            fs::remove(path);
            if (directory)
                fs::create_directory(path);
            else
                fs::create_symlink(dir.Path("nowhere"), path);
            Inventory expected = intact;
            // Always false here: the source is the intel-macpro machine.
            ForgetReport(report, false, expected);
            const std::string what =
                std::string(report) + (directory ? " as a directory" : " as a dangling link");
            Inventory actual;
            ASSERT_NO_THROW(actual = CollectFrom(dir.Path("result"))) << what;
            ExpectSameInventory(actual, expected, what);
        }
    }
}

TEST(BadReportTest, GarbageTextFiles) {
    // Text files hold no property lists; garbage in them yields nothing but must not stop the
    // other collectors.
    const std::string source = MachineDir("intel-macpro") + "/xml";
    const Inventory intact = CollectIntact(source);
    ScratchDir dir;
    CopyMachine(source, dir.Path("result"));
    // One MiB of garbage each (1 << 20 bytes), which tests size as well as content.
    for (const char *name : {"hostname", "os", "video", "lastlogin"})
        dir.Write(std::string("result/") + name, Garbage(1 << 20));
    Inventory actual;
    ASSERT_NO_THROW(actual = CollectFrom(dir.Path("result")));
    EXPECT_EQ(actual.record.cpus, intact.record.cpus);
    EXPECT_EQ(actual.record.networkAdapters, intact.record.networkAdapters);
    EXPECT_EQ(actual.software, intact.software);
    // Exactly one system must remain, with the intact uuid; its other fields are not compared
    // here.
    ASSERT_EQ(actual.record.systems.size(), 1u);
    EXPECT_EQ(actual.record.systems[0].uuid, intact.record.systems[0].uuid);
}

} // namespace

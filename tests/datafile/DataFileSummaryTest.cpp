// The summary kxdump prints with --summary, on files written by the hardware writer. The sample
// files in tests/fixtures/datafile cover the lists; these cover the system lines.
#include "TestSupport.h"

#include "datafile/DataFileSummary.h"

#include <gtest/gtest.h>

namespace {

// Writes the record with the hardware writer and summarizes the resulting bytes. These tests
// therefore go through the file format, not through the record directly.
std::vector<std::string> Lines(HardwareRecord& record) {
    kxtest::TestHWManager manager(&record);
    return SummarizeDataFile(kxtest::WrittenBytes(manager)).lines;
}

TEST(DataFileSummary, EmptyRecordSaysWhatIsUnknown) {
    HardwareRecord record;
    record.systems.resize(1);
    // Each line is two spaces, a label padded to ten columns, then the value. Missing texts read
    // (unknown), empty lists read (none), and no memory reads 0 B.
    const std::vector<std::string> expected = {
        "  Machine   (unknown)", "  Host      (unknown)", "  OS        (unknown)",
        "  CPUs      (none)",    "  Memory    0 B",       "  Disks     (none)",
        "  Volumes   (none)",    "  Video     (none)",    "  Adapters  (none)",
    };
    EXPECT_EQ(Lines(record), expected);
}

TEST(DataFileSummary, HostAndOsLines) {
    const struct {
        std::string hostName, domainName, architecture, osName, osVersion;
        std::string host, os; // the two lines' texts
    } cases[] = {
        {"db01", "example.com", "x86_64", "Debian GNU/Linux", "12", "db01.example.com (x86_64)",
         "Debian GNU/Linux 12"},
        {"db01", "(none)", "", "Debian GNU/Linux 12 (bookworm)", "12", "db01",
         "Debian GNU/Linux 12 (bookworm)"},
        {"", "", "aarch64", "Red Hat Enterprise Linux release 8.5 (Ootpa)", "8.5", "(aarch64)",
         "Red Hat Enterprise Linux release 8.5 (Ootpa)"},
        {"h", "", "", "Ubuntu 22.04.3 LTS", "22.04", "h", "Ubuntu 22.04.3 LTS"},
        {"h", "", "", "Foo 10", "1", "h", "Foo 10 1"},
        {"h", "", "", "Foo v2", "2", "h", "Foo v2 2"},
        {"h", "", "", "", "2.0", "h", "2.0"},
    };
    // The cases show the rules. A domain of "(none)" is dropped, and the architecture is added in
    // parentheses. osVersion is appended unless osName already holds it as a word or the start of
    // one, like "22.04" in "22.04.3". "1" inside "10" and "2" inside "v2" do not count. An empty
    // osName leaves the version alone.
    for (const auto& c : cases) {
        HardwareRecord record;
        record.systems.resize(1);
        SystemEntry& s = record.systems[0];
        s.hostName = c.hostName;
        s.domainName = c.domainName;
        s.architecture = c.architecture;
        s.osName = c.osName;
        s.osVersion = c.osVersion;
        const std::vector<std::string> lines = Lines(record);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "  Host      " + c.host) << c.osName;
        EXPECT_EQ(lines[2], "  OS        " + c.os) << c.osName;
    }
}

} // namespace

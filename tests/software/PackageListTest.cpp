// Linux package lists: "app" with install seconds, or "app" joined with the "app_install" log.
#include "software/SoftwareParsers.h"

#include "ScopedTimeZone.h"
#include "SoftwareEntryPrinter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> fields;
};

TEST(SplitPackageLineTest, CutsAtEverySingleSpace) {
    const SplitCase cases[] = {
        {"bash 5.1 1700000000", {"bash", "5.1", "1700000000"}},
        {"bash  5.1 7", {"bash", "", "5.1", "7"}},
        {" bash 5.1", {"", "bash", "5.1"}},
        {"bash 5.1 7 ", {"bash", "5.1", "7", ""}},
        {"", {""}},
        {"a\tb c\r", {"a\tb", "c\r"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SplitPackageLine(c.line), c.fields) << "line: [" << c.line << "]";
}

struct SecondsCase {
    std::string text;
    int64_t expected;
};

TEST(ParseInstallSecondsTest, ReadsLikeStrtoullAndZeroesOverflow) {
    const SecondsCase cases[] = {
        {"1700000000", 1700000000},
        {"", 0},
        {"abc", 0},
        {"  42", 42},
        {"+7", 7},
        {"12abc", 12},
        {"1700000000\r", 1700000000},
        {"0x10", 0},
        // The largest 64-bit value still fits; one more does not.
        {"18446744073709551615", -1},
        {"18446744073709551616", 0},
        {"99999999999999999999999999", 0},
        // strtoull negates a leading minus in unsigned arithmetic.
        {"-1", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseInstallSeconds(c.text), c.expected) << "text: [" << c.text << "]";
}

TEST(ParseInstallSecondsTest, IgnoresAnEarlierRangeError) {
    errno = ERANGE;
    EXPECT_EQ(ParseInstallSeconds("5"), 5);
}

struct ListCase {
    std::string app;
    std::vector<SoftwareEntry> expected;
};

TEST(PackagesWithInstallTimeTest, OneEntryPerLineOfThreeFields) {
    const ListCase cases[] = {
        {"bash 5.1-6 1700000000\n", {Entry("bash", "5.1-6", 1700000000)}},
        // Further fields are ignored; the last line needs no line feed.
        {"vim 9.0 1600000000 x86_64 extra", {Entry("vim", "9.0", 1600000000)}},
        {"onlyname 1.0\n\nbash 5.1 3\n", {Entry("bash", "5.1", 3)}},
        // Duplicates stay, in file order.
        {"kernel 3.10 2\nkernel 3.11 1\n",
         {Entry("kernel", "3.10", 2), Entry("kernel", "3.11", 1)}},
        // Empty fields are taken as they are.
        {" 1.0 5\n", {Entry("", "1.0", 5)}},
        {"pkg  5\n", {Entry("pkg", "", 5)}},
        {"pkg 1.0 \n", {Entry("pkg", "1.0", 0)}},
        // Two spaces shift the fields: the version is empty, "1.0" is read as seconds.
        {"pkg  1.0 5\n", {Entry("pkg", "", 1)}},
        {"big 1 18446744073709551616\nsmall 1 9\n", {Entry("big", "1", 0), Entry("small", "1", 9)}},
        {"crlf 1.0 77\r\n", {Entry("crlf", "1.0", 77)}},
        {"", {}},
    };
    for (const auto &c : cases) {
        std::istringstream app(c.app);
        EXPECT_EQ(ParsePackagesWithInstallTime(app), c.expected) << "app: [" << c.app << "]";
    }
}

TEST(PackagesWithInstallTimeTest, BinaryGarbageIsSplitByteForByte) {
    const char raw[] = "\xff\x00 \x01\x02 12\x00x\n\x00\x00\x00\n\xfe \xfe \xfe\n";
    std::istringstream in(std::string(raw, sizeof raw - 1));
    const std::vector<SoftwareEntry> expected = {
        Entry(std::string("\xff\x00", 2), "\x01\x02", 12),
        Entry("\xfe", "\xfe", 0),
    };
    EXPECT_EQ(ParsePackagesWithInstallTime(in), expected);
}

struct LogCase {
    std::string log;
    std::map<std::string, std::string> expected;
};

TEST(InstallLogTest, KeysFollowTheFirstInstallWord) {
    const LogCase cases[] = {
        {"2024-01-02 03:04:05 install libfoo\n", {{"libfoo", "2024-01-02 03:04:05"}}},
        // The later line of a key wins.
        {"2024-01-02 03:04:05 install a\n2024-02-03 04:05:06 install a\n",
         {{"a", "2024-02-03 04:05:06"}}},
        // Lines without " install " (with both spaces) are skipped.
        {"2024-01-02 03:04:05 status installed a\n"
         "2024-01-02 03:04:05 startup archives install\n"
         "install b\n"
         "2024-01-02 03:04:05 remove c\n",
         {}},
        // Only the first occurrence splits; the key runs to the end of the line.
        {"d install k install k2\n", {{"k install k2", "d"}}},
        {" install \n", {{"", ""}}},
        {"2024-01-02 install name with spaces\r\n", {{"name with spaces\r", "2024-01-02"}}},
    };
    for (const auto &c : cases) {
        std::istringstream log(c.log);
        EXPECT_EQ(ParseInstallLog(log), c.expected) << "log: [" << c.log << "]";
    }
}

struct DateCase {
    const char *zone;
    std::string date;
    int64_t expected;
};

TEST(InstallLogTest, DatesAreLocalTimeAtFixedOffsets) {
    const DateCase cases[] = {
        {kTokyoZone, "2024-01-02 03:04:05", 1704132245},
        // The zone decides summer time: 12:00 in July is 10:00 UTC, in January 11:00 UTC.
        {kBerlinZone, "2024-07-01 12:00:00", 1719828000},
        {kBerlinZone, "2024-01-15 12:00:00", 1705316400},
        {"UTC0", "2014-01-03 06:42:17", 1388731337},
        // Whatever follows the seconds is ignored; separators are never checked.
        {"UTC0", "2014-01-03 06:42:17.123", 1388731337},
        {"UTC0", "2014/01/03T06-42-17", 1388731337},
        // Short dates: what the text cannot supply reads as 0 (day 0 is the month's eve).
        {"UTC0", "2024-06-01 15", 1717254000},
        {"UTC0", "2024-06", 1717113600},
    };
    for (const auto &c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(InstallLogTime(c.date), c.expected) << c.zone << " [" << c.date << "]";
    }
}

TEST(PackagesWithInstallLogTest, JoinsThirdFieldWithLogKeys) {
    ScopedTimeZone zone("UTC0");
    std::istringstream log("2014-01-03 06:42:17 install k1\n"
                           "2014-01-03 06:42:17 install dup\n"
                           "2014-01-14 10:46:32 install dup\n"
                           "2014-01-14 10:46:32 install 1700000000\n"
                           "junk line\n");
    std::istringstream app("one 1.0 k1\n"
                           "two 2.0 dup\n"
                           "three 3.0 unknown\n"
                           "short 1.0\n"
                           "shift  4.0 k1\n"
                           "num 5.0 1700000001\n"
                           "k1 6.0 K1\n");
    const std::vector<SoftwareEntry> expected = {
        Entry("one", "1.0", 1388731337),
        Entry("two", "2.0", 1389696392),
        Entry("three", "3.0", 0),
        // Two spaces: the version is empty and "4.0" is the key.
        Entry("shift", "", 0),
        // Without a log entry a number is not taken as seconds.
        Entry("num", "5.0", 0),
        // Keys are compared byte for byte.
        Entry("k1", "6.0", 0),
    };
    EXPECT_EQ(ParsePackagesWithInstallLog(app, ParseInstallLog(log)), expected);
}

TEST(PackagesWithInstallLogTest, EmptyDateGivesNoInstallTime) {
    std::map<std::string, std::string> log = {{"k", ""}};
    std::istringstream app("pkg 1 k\n");
    EXPECT_EQ(ParsePackagesWithInstallLog(app, log),
              std::vector<SoftwareEntry>{Entry("pkg", "1", 0)});
}

TEST(InstallLogTest, ReadsRealDpkgLog) {
    ScopedTimeZone zone("UTC0");
    std::ifstream in(KX_FIXTURE_DIR "/software/dpkg-ubuntu12.04/app_install");
    ASSERT_TRUE(in);
    std::map<std::string, std::string> log = ParseInstallLog(in);
    // Four install lines; "status half-installed" and "startup archives" lines do not count.
    ASSERT_EQ(log.size(), 4u);
    const std::string key = "python-virtualenv <none> 1.7.1.2-1";
    ASSERT_EQ(log.count(key), 1u);
    EXPECT_EQ(log[key], "2014-01-14 10:46:32");
    EXPECT_EQ(InstallLogTime(log[key]), 1389696392);
}

} // namespace

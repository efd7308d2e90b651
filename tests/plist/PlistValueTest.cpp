#include "plist/Plist.h"

#include "PlistTestSupport.h"
#include "plist/PlistInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

using namespace PlistTest;

namespace {

struct IsoCase {
    const char *zone;
    const char *text;
    long long unixTime; // ignored when `error` is set
    const char *error;
};

TEST(PlistDate, SetIsoTextAcrossZones) {
    const IsoCase cases[] = {
        {"UTC", "2001-01-01T00:00:00Z", 978307200, nullptr},
        {"UTC", "1970-01-01T00:00:00Z", 0, nullptr},
        {"UTC", "2021-03-04T05:06:07Z", 1614834367, nullptr},
        // One second before the epoch is mktime's failure value too, and is kept.
        {"UTC", "1969-12-31T23:59:59Z", -1, nullptr},
        {"UTC", "1969-12-31T23:59:58Z", 0, "Plist::Date::set() date invalid"},
        {"UTC", "1900-01-01T00:00:00Z", 0, "Plist::Date::set() date invalid"},
        // Out-of-range fields are normalised, not refused.
        {"UTC", "2021-02-30T00:00:00Z", 1614643200, nullptr},
        {"UTC", "2020-12-31T24:00:00Z", 1609459200, nullptr},
        // Missing fields count as 0: hour, minute and second here.
        {"UTC", "2021-03-04", 1614816000, nullptr},
        // Day 0 of month 0 of year 0 lies long before the epoch.
        {"UTC", "", 0, "Plist::Date::set() date invalid"},
        {"UTC", "garbage", 0, "Plist::Date::set() date invalid"},
        // One or two digits per field, leading blanks skipped, nothing after the seconds read.
        {"UTC", " 2021-3-4T5:6:7Z", 1614834367, nullptr},
        {"UTC", "2021-03-04T05:06:07.999+09:00", 1614834367, nullptr},
        // The text is UTC whatever the local zone, daylight saving included.
        {"Asia/Tokyo", "2001-01-01T00:00:00Z", 978307200, nullptr},
        {"America/New_York", "2021-07-01T12:00:00Z", 1625140800, nullptr},
        {"Europe/Berlin", "2021-07-01T12:00:00Z", 1625140800, nullptr},
        {"Europe/Berlin", "2021-01-01T12:00:00Z", 1609502400, nullptr},
        // The limit moves with the zone's standard offset: the first mktime result is tested.
        {"Asia/Tokyo", "1970-01-01T08:59:59Z", 32399, nullptr},
        {"Asia/Tokyo", "1970-01-01T08:59:58Z", 0, "Plist::Date::set() date invalid"},
        {"America/New_York", "1969-12-31T19:00:00Z", -18000, nullptr},
    };
    for (const IsoCase &c : cases) {
        ZoneGuard zone(c.zone);
        Plist::Date date;
        if (c.error != nullptr) {
            try {
                date.setIsoText(c.text);
                ADD_FAILURE() << c.zone << " '" << c.text << "' accepted as " << date.unixTime();
            } catch (const Plist::Error &error) {
                EXPECT_STREQ(c.error, error.what()) << c.zone << " '" << c.text << "'";
            }
            continue;
        }
        ASSERT_NO_THROW(date.setIsoText(c.text)) << c.zone << " '" << c.text << "'";
        EXPECT_EQ(c.unixTime, date.unixTime()) << c.zone << " '" << c.text << "'";
    }
}

TEST(PlistDate, SetWithCalendarFields) {
    ZoneGuard zone("Asia/Tokyo");
    // Month 13 of 2020 is January 2021.
    EXPECT_EQ(1609459200, Plist::Date(13, 1, 2020, 0, 0, 0, true).unixTime());
    // Local fields: 09:00 in Tokyo is midnight UTC.
    EXPECT_EQ(978307200, Plist::Date(1, 1, 2001, 9, 0, 0, false).unixTime());
    Plist::Date date(1, 1, 2001, 0, 0, 0, true);
    EXPECT_THROW(date.set(1, 1, 1960, 0, 0, 0, false), Plist::Error);
    EXPECT_THROW(date.set(1, 1, std::numeric_limits<int>::min(), 0, 0, 0, true), Plist::Error);
}

TEST(PlistDate, IsoTextAndReferenceSeconds) {
    struct Case {
        double referenceSeconds;
        long long unixTime;
        const char *text;
    } cases[] = {
        {0.0, 978307200, "2001-01-01T00:00:00Z"},
        {-978307200.0, 0, "1970-01-01T00:00:00Z"},
        // Truncated toward zero: half a second below the reference epoch.
        {-0.5, 978307199, "2000-12-31T23:59:59Z"},
        {0.999, 978307200, "2001-01-01T00:00:00Z"},
        {-1e9, -21692800, "1969-04-24T22:13:20Z"},
        // Years without four digits are written as they are.
        {-32535216000.0 - 978307200.0, -32535216000, "939-01-01T00:00:00Z"},
        {253402300800.0 - 978307200.0, 253402300800, "10000-01-01T00:00:00Z"},
    };
    for (const Case &c : cases) {
        Plist::Date date;
        date.setReferenceSeconds(c.referenceSeconds);
        EXPECT_EQ(c.unixTime, date.unixTime()) << c.referenceSeconds;
        EXPECT_EQ(c.text, date.isoText()) << c.referenceSeconds;
    }
    Plist::Date date;
    date.setIsoText("2001-01-01T00:00:00Z");
    EXPECT_EQ(0.0, date.referenceSeconds());
}

TEST(PlistDate, SetReferenceSecondsRefusesWhatNoSecondCountHolds) {
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e19, -1e19};
    for (double x : bad) {
        Plist::Date date;
        EXPECT_THROW(date.setReferenceSeconds(x), Plist::Error) << x;
    }
}

TEST(PlistDate, Comparisons) {
    Plist::Date early, late, same;
    early.setReferenceSeconds(0);
    late.setReferenceSeconds(60);
    same.setReferenceSeconds(0);
    EXPECT_EQ(-1, early.order(late));
    EXPECT_EQ(1, late.order(early));
    EXPECT_EQ(0, early.order(same));
    EXPECT_EQ(60, late.secondsSince(early));
    EXPECT_EQ(-60, early.secondsSince(late));
    EXPECT_TRUE(early < late);
    EXPECT_TRUE(late > early);
    EXPECT_TRUE(early == same);
    EXPECT_FALSE(early == late);
}

class TempFile {
public:
    explicit TempFile(const std::string &content) {
        char pattern[] = "/tmp/kx-plist-XXXXXX";
        const int fd = mkstemp(pattern);
        path = pattern;
        if (fd >= 0) {
            if (!content.empty() && write(fd, content.data(), content.size()) < 0) {
                path.clear();
            }
            close(fd);
        }
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

const char *const smallXml = "<plist><array><integer>1</integer></array></plist>";

std::string loadFileText(const std::string &path) {
    try {
        boost::any value;
        Plist::loadFile(path.c_str(), value);
        return describe(value);
    } catch (const Plist::Error &error) {
        return std::string("error: ") + error.what();
    }
}

TEST(PlistLoad, EntryPointsAndTheirFailureOrder) {
    TempFile empty("");
    TempFile xml(smallXml);
    EXPECT_EQ("error: Can't open file.", loadFileText("/nonexistent/kx-plist"));
    EXPECT_EQ("error: Can't open file.", loadFileText(KX_FIXTURE_DIR));
    EXPECT_EQ("error: Can't read zero length data", loadFileText(empty.path));
    EXPECT_EQ("[i:1]", loadFileText(xml.path));

    boost::any value;
    try {
        Plist::loadBuffer("x", 0, value);
        ADD_FAILURE() << "size 0 accepted";
    } catch (const Plist::Error &error) {
        EXPECT_STREQ("Plist: Empty plist data", error.what());
    }
    EXPECT_THROW(Plist::loadBuffer(nullptr, 10, value), Plist::Error);
    EXPECT_THROW(Plist::loadBuffer("x", -1, value), Plist::Error);

    std::istringstream nothing("");
    try {
        Plist::loadStream(nothing, value);
        ADD_FAILURE() << "empty stream accepted";
    } catch (const Plist::Error &error) {
        EXPECT_STREQ("Can't read zero length data", error.what());
    }
}

TEST(PlistLoad, BinaryOnlyWhenTheFirstEightBytesAreExactlyTheMagic) {
    struct Case {
        Bytes bytes;
        const char *expected;
    } cases[] = {
        {"bplist0", "error: Plist: XML parsed with error No document element found"},
        {"bplist01" + Bytes(40, '\0'),
         "error: Plist: XML parsed with error No document element found"},
        {"Bplist00" + Bytes(40, '\0'),
         "error: Plist: XML parsed with error No document element found"},
        // Anything after the magic is the binary reader's, even XML.
        {Bytes("bplist00<plist><true/></plist>"), "error: Out of bounds getRange"},
        {Bytes("bplist00"), "error: Out of bounds getRange"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, readText(c.bytes)) << c.bytes;
    }
}

TEST(PlistLoad, FailedReadLeavesTheValueAlone) {
    const Bytes failing[] = {
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><array><bogus/></array></plist>",
        "bplist00" + Bytes(40, '\0'),
    };
    for (const Bytes &bytes : failing) {
        boost::any value = std::string("kept");
        EXPECT_ANY_THROW(Plist::loadBuffer(bytes.data(), bytes.size(), value)) << bytes;
        EXPECT_EQ("s:kept", describe(value)) << bytes;
    }
    boost::any value = 7L;
    EXPECT_THROW(Plist::loadFile("/nonexistent/kx-plist", value), Plist::Error);
    EXPECT_EQ("i:7", describe(value));
}

TEST(PlistLoad, StreamIsReadFromWhereItStands) {
    // The length is measured from the current position; reading from 0 instead would hand
    // the reader the first bytes of the stream, cut short.
    std::istringstream stream(std::string("junk!") + smallXml);
    stream.seekg(5);
    boost::any value;
    Plist::loadStream(stream, value);
    EXPECT_EQ("[i:1]", describe(value));
}

} // namespace

namespace {

// The XML reader's date path avoids mktime; it must give what setIsoText gives everywhere,
// daylight-saving changes, odd offsets and zones that changed their standard time included.
std::string isoResult(void (*set)(Plist::Date &, const std::string &), const std::string &text) {
    try {
        Plist::Date date;
        set(date, text);
        return std::to_string(date.unixTime());
    } catch (const Plist::Error &error) {
        return error.what();
    }
}

TEST(PlistDate, QuickIsoTextAgreesWithSetIsoText) {
    const char *zones[] = {
        "UTC",           "Asia/Tokyo",          "America/New_York", "Europe/Berlin",
        "Europe/London", "Australia/Lord_Howe", "Asia/Kathmandu",   "America/St_Johns",
        "Pacific/Apia",  "Africa/Casablanca",   "Europe/Moscow"};
    std::vector<std::string> texts;
    char buffer[32];
    // Every 7 days and 3 hours 17 minutes from 1965 to 2045, which crosses hundreds of
    // daylight-saving changes at different times of day.
    for (long long t = -157766400; t < 2366841600; t += 7 * 86400 + 3 * 3600 + 17 * 60 + 13) {
        const time_t instant = static_cast<time_t>(t);
        struct tm fields;
        gmtime_r(&instant, &fields);
        strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &fields);
        texts.push_back(buffer);
    }
    // Hours around known changes, and texts that are not plain.
    for (const char *text : {"2021-03-28T01:30:00Z", "2021-03-28T02:30:00Z", "2021-10-31T02:30:00Z",
                             "2021-03-14T02:30:00Z", "2021-11-07T01:30:00Z", "2011-12-30T10:00:00Z",
                             "1969-12-31T23:59:59Z", "1969-12-31T15:00:00Z", "1970-01-01T08:59:59Z",
                             "2021-02-30T00:00:00Z", "2021-03-04", "", "9999-12-31T23:59:59Z",
                             "2021-13-01T00:00:00Z", "2021-01-01T24:00:00Z", " 2021-3-4T5:6:7Z"}) {
        texts.push_back(text);
    }
    auto slow = [](Plist::Date &date, const std::string &text) { date.setIsoText(text); };
    auto quick = [](Plist::Date &date, const std::string &text) {
        Plist::setIsoTextQuickly(date, text.c_str());
    };
    for (const char *zone : zones) {
        ZoneGuard guard(zone);
        Plist::refreshZone();
        int mismatches = 0;
        for (const std::string &text : texts) {
            const std::string expected = isoResult(slow, text);
            const std::string actual = isoResult(quick, text);
            if (expected != actual && ++mismatches <= 5) {
                ADD_FAILURE() << zone << " '" << text << "': " << expected << " != " << actual;
            }
        }
    }
}

} // namespace

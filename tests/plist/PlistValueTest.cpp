/*
 * Tests the Plist date type and the three loading entry points. The date tests run the same cases
 * under several TZ settings through ZoneGuard. They check that ISO text, calendar fields and
 * reference seconds all land on the expected Unix time, and that isoText writes texts which
 * setIsoText reads back. The loading tests use loadFile, loadBuffer and loadStream to check the
 * message given for missing, empty or malformed input and which reader the first eight bytes
 * select. They also check that a failed read leaves the caller's value untouched.
 */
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

// One ISO-text case: the Unix time setIsoText must give or, when error is non-null, the exact
// message it must throw.
struct IsoCase {
    const char *text;
    long long unixTime; // ignored when `error` is set
    const char *error;
};

// The one message every refused text in the cases below must throw, compared character for
// character.
const char *const dateInvalid = "Plist::Date::set() date invalid";

// The text is UTC: the same instant in every zone, including zones ahead of UTC near the
// epoch, zones whose standard offset changed (Moscow on 2011-03-27, Apia skipping 2011-12-30)
// and instants before 1970.
TEST(PlistDate, SetIsoTextIsTheSameInstantInEveryZone) {
    // Worked carry-over: February 2021 has 28 days, so day 30 becomes 2 March, 1614643200, two
    // days before 2021-03-04 at 1614816000.
    const IsoCase cases[] = {
        {"2001-01-01T00:00:00Z", 978307200, nullptr},
        {"1970-01-01T00:00:00Z", 0, nullptr},
        {"2021-03-04T05:06:07Z", 1614834367, nullptr},
        {"1969-12-31T23:59:59Z", -1, nullptr},
        {"1969-12-31T23:59:58Z", -2, nullptr},
        {"1960-05-01T00:00:00Z", -305164800, nullptr},
        {"1900-01-01T00:00:00Z", -2208988800, nullptr},
        {"0001-01-01T00:00:00Z", -62135596800, nullptr},
        {"1970-01-01T08:59:58Z", 32398, nullptr},
        {"2011-03-26T22:30:00Z", 1301178600, nullptr},
        {"2011-03-27T01:30:00Z", 1301189400, nullptr},
        {"2011-12-29T23:30:00Z", 1325201400, nullptr},
        {"2011-12-30T10:00:00Z", 1325239200, nullptr},
        {"9999-12-31T23:59:59Z", 253402300799, nullptr},
        // Years of more than four characters, as isoText writes them, are read whole.
        {"20213-11-30T00:00:00Z", 575722252800, nullptr},
        {"-1000-01-01T00:00:00Z", -93724128000, nullptr},
        {"-100-01-01T00:00:00Z", -65322892800, nullptr},
        // Out-of-range fields are carried over, not refused.
        {"2021-02-30T00:00:00Z", 1614643200, nullptr},
        {"2020-12-31T24:00:00Z", 1609459200, nullptr},
        {"2020-13-01T00:00:00Z", 1609459200, nullptr},
        // Missing time fields count as 0; one or two digits per field, leading blanks skipped,
        // nothing after the seconds read.
        {"2021-03-04", 1614816000, nullptr},
        {" 2021-3-4T5:6:7Z", 1614834367, nullptr},
        {"2021-03-04T05:06:07.999+09:00", 1614834367, nullptr},
        // Text that is no date.
        {"", 0, dateInvalid},
        {"garbage", 0, dateInvalid},
        {"2021", 0, dateInvalid},
        {"2021-03", 0, dateInvalid},
        {"12345", 0, dateInvalid},
        // Beyond what 64-bit seconds hold.
        {"999999999999-01-01T00:00:00Z", 0, dateInvalid},
        {"9999999999999999999999-01-01T00:00:00Z", 0, dateInvalid},
    };
    // Every case runs under each zone, so a result that depended on the local offset would differ
    // between iterations.
    for (const char *zone : {"UTC", "Asia/Tokyo", "Europe/Moscow", "Pacific/Apia",
                             "America/St_Johns", "Australia/Lord_Howe"}) {
        // The guard sets TZ for this iteration and restores the earlier setting when the loop body
        // ends.
        ZoneGuard guard(zone);
        for (const IsoCase &c : cases) {
            Plist::Date date;
            if (c.error != nullptr) {
                // A refused case must throw Plist::Error; reaching ADD_FAILURE means the text was
                // accepted, and the time it got is reported.
                try {
                    date.setIsoText(c.text);
                    ADD_FAILURE() << zone << " '" << c.text << "' accepted as " << date.unixTime();
                } catch (const Plist::Error &error) {
                    EXPECT_STREQ(c.error, error.what()) << zone << " '" << c.text << "'";
                }
                continue;
            }
            // ASSERT stops the test at the first accepted text that throws, since its unixTime
            // would mean nothing.
            ASSERT_NO_THROW(date.setIsoText(c.text)) << zone << " '" << c.text << "'";
            EXPECT_EQ(c.unixTime, date.unixTime()) << zone << " '" << c.text << "'";
        }
    }
}

// isoText writes every instant 64-bit seconds hold, and setIsoText reads each text back to
// the same instant: the XML writer's output always reads back.
TEST(PlistDate, EveryInstantHasATextThatReadsBack) {
    // The last two cases are the largest and smallest long long, so writing and reading must cover
    // the full signed 64-bit range, years near 292 billion included.
    const struct {
        const char *text;
        long long unixTime;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"1960-05-01T00:00:00Z", -305164800},
        {"939-01-01T00:00:00Z", -32535216000},
        {"0-03-01T00:00:00Z", -62162035200},
        {"-1-12-31T23:59:59Z", -62167219201},
        {"10000-01-01T00:00:00Z", 253402300800},
        {"20213-11-30T00:00:00Z", 575722252800},
        {"292277026596-12-04T15:30:07Z", std::numeric_limits<long long>::max()},
        {"-292277022657-01-27T08:29:52Z", std::numeric_limits<long long>::min()},
    };
    // Tokyo is nine hours ahead of UTC, so a text read or written as local time would be off by
    // 32400 seconds.
    ZoneGuard guard("Asia/Tokyo");
    for (const auto &c : cases) {
        Plist::Date date;
        ASSERT_NO_THROW(date.setIsoText(c.text)) << c.text;
        EXPECT_EQ(c.unixTime, date.unixTime()) << c.text;
        // Reading and writing are checked as a pair: the exact text must come back, including
        // years without four digits such as 939 and 0.
        EXPECT_EQ(c.text, date.isoText()) << c.text;
    }
    // One second past either end.
    Plist::Date date;
    // One second past the long long maximum and minimum must throw.
    EXPECT_THROW(date.setIsoText("292277026596-12-04T15:30:08Z"), Plist::Error);
    EXPECT_THROW(date.setIsoText("-292277022657-01-27T08:29:51Z"), Plist::Error);
}

TEST(PlistDate, SetWithCalendarFields) {
    // As the cases show, the fields run month, day, year, hour, minute, second, then a flag that
    // is true for UTC; month 13 of 2020 lands on 2021-01-01.
    ZoneGuard zone("Asia/Tokyo");
    // Month 13 of 2020 is January 2021.
    EXPECT_EQ(1609459200, Plist::Date(13, 1, 2020, 0, 0, 0, true).unixTime());
    // Local fields: 09:00 in Tokyo is midnight UTC.
    EXPECT_EQ(978307200, Plist::Date(1, 1, 2001, 9, 0, 0, false).unixTime());
    Plist::Date date(1, 1, 2001, 0, 0, 0, true);
    // Local fields for 1960 are refused in Tokyo, while the same date given as UTC fields is
    // accepted just below.
    EXPECT_THROW(date.set(1, 1, 1960, 0, 0, 0, false), Plist::Error);
    // UTC fields reach before 1970 whatever the zone.
    date.set(5, 1, 1960, 0, 0, 0, true);
    EXPECT_EQ(-305164800, date.unixTime());
    // Even the smallest int year stays within 64-bit seconds and gives a large negative time, not
    // an error.
    date.set(1, 1, std::numeric_limits<int>::min(), 0, 0, 0, true);
    EXPECT_EQ(-67768100567971200LL, date.unixTime());
}

TEST(PlistDate, IsoTextAndReferenceSeconds) {
    // Reference seconds count from 2001-01-01T00:00:00Z, Unix time 978307200; each case gives a
    // reference value with the Unix time and ISO text it must produce.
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
        // Worked: -1e9 reference seconds is 978307200 - 1000000000 = -21692800 Unix seconds, which
        // isoText writes as 1969-04-24T22:13:20Z.
        date.setReferenceSeconds(c.referenceSeconds);
        EXPECT_EQ(c.unixTime, date.unixTime()) << c.referenceSeconds;
        EXPECT_EQ(c.text, date.isoText()) << c.referenceSeconds;
    }
    Plist::Date date;
    date.setIsoText("2001-01-01T00:00:00Z");
    // The other direction: the reference epoch's own text reads to exactly 0.0 reference seconds.
    EXPECT_EQ(0.0, date.referenceSeconds());
}

TEST(PlistDate, SetReferenceSecondsRefusesWhatNoSecondCountHolds) {
    // NaN and the infinities have no second count, and ±1e19 lies beyond the roughly ±9.22e18 that
    // signed 64-bit seconds hold.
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
    // order gives -1, 0 or 1, and secondsSince gives the signed difference, 60 seconds either way
    // here.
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

// A file under /tmp made with mkstemp that holds the given content and is removed again on
// destruction.
class TempFile {
public:
    explicit TempFile(const std::string &content) {
        char pattern[] = "/tmp/kx-plist-XXXXXX";
        const int fd = mkstemp(pattern);
        path = pattern;
        if (fd >= 0) {
            // Empty content is never written, leaving a zero-length file; a failed write clears
            // path.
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

TEST(PlistLoad, EntryPointsAndTheirFailureOrder) {
    TempFile empty("");
    TempFile xml(smallXml);
    // A missing path and a directory both fail when the file is opened, before any length check.
    EXPECT_EQ("error: Can't open file.", loadFileText("/nonexistent/kx-plist"));
    EXPECT_EQ("error: Can't open file.", loadFileText(KX_FIXTURE_DIR));
    // An existing file of zero bytes opens, but its length is refused.
    EXPECT_EQ("error: Can't read zero length data", loadFileText(empty.path));
    EXPECT_EQ("[i:1]", loadFileText(xml.path));

    boost::any value;
    try {
        // A zero size is refused even with a valid pointer, and with a different message than the
        // file and stream entry points give.
        Plist::loadBuffer("x", 0, value);
        ADD_FAILURE() << "size 0 accepted";
    } catch (const Plist::Error &error) {
        EXPECT_STREQ("Plist: Empty plist data", error.what());
    }
    // A null pointer with a non-zero size is refused, and so is a negative size.
    EXPECT_THROW(Plist::loadBuffer(nullptr, 10, value), Plist::Error);
    EXPECT_THROW(Plist::loadBuffer("x", -1, value), Plist::Error);

    std::istringstream nothing("");
    try {
        // An empty stream gives the same message as an empty file.
        Plist::loadStream(nothing, value);
        ADD_FAILURE() << "empty stream accepted";
    } catch (const Plist::Error &error) {
        EXPECT_STREQ("Can't read zero length data", error.what());
    }
}

TEST(PlistLoad, BinaryOnlyWhenTheFirstEightBytesAreExactlyTheMagic) {
    // Only the exact eight-byte magic selects the binary reader. Seven bytes, another version
    // digit or a capital first letter all go to the XML reader, which then finds no document
    // element.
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
    // Each input fails at a different stage: a key with no value, an unknown element, and a binary
    // document of zeros after the magic.
    const Bytes failing[] = {
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><array><bogus/></array></plist>",
        "bplist00" + Bytes(40, '\0'),
    };
    for (const Bytes &bytes : failing) {
        // The value is preset, so any change a failed read makes shows in its description.
        boost::any value = std::string("kept");
        EXPECT_ANY_THROW(Plist::loadBuffer(bytes.data(), bytes.size(), value)) << bytes;
        EXPECT_EQ("s:kept", describe(value)) << bytes;
    }
    boost::any value = 7L;
    // A file that cannot be opened also leaves the value as it was.
    EXPECT_THROW(Plist::loadFile("/nonexistent/kx-plist", value), Plist::Error);
    EXPECT_EQ("i:7", describe(value));
}

TEST(PlistLoad, StreamIsReadFromWhereItStands) {
    // The length is measured from the current position; reading from 0 instead would hand
    // the reader the first bytes of the stream, cut short.
    std::istringstream stream(std::string("junk!") + smallXml);
    // Positions the stream just past the five bytes of "junk!", so the reader must see the XML
    // alone.
    stream.seekg(5);
    boost::any value;
    Plist::loadStream(stream, value);
    EXPECT_EQ("[i:1]", describe(value));
}

} // namespace


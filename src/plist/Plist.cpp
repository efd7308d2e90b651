#include "plist/Plist.h"

#include "plist/PlistInternal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sys/stat.h>

namespace Plist {

const char *const nestingTooDeepMessage = "Plist: nesting too deep";

namespace {

constexpr double referenceEpoch = 978307200.0;

// False when the month or year does not fit a struct tm; wide arithmetic keeps extreme
// arguments from overflowing.
bool calendarFields(int month, int day, int year, int hour, int minute, int second,
                    struct tm &fields) {
    std::memset(&fields, 0, sizeof fields);
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    const long long monthIndex = static_cast<long long>(month) - 1;
    const long long yearIndex = static_cast<long long>(year) - 1900;
    if (monthIndex < std::numeric_limits<int>::min() ||
        yearIndex < std::numeric_limits<int>::min()) {
        return false;
    }
    fields.tm_mon = static_cast<int>(monthIndex);
    fields.tm_year = static_cast<int>(yearIndex);
    return true;
}

struct IsoFields {
    // Fields the text does not supply count as 0.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// As sscanf reads "%4d-%2d-%2dT%2d:%2d:%2dZ"; the usual "2019-07-23T23:08:07Z" directly.
IsoFields scanIsoText(const char *text) {
    IsoFields f;
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    bool usual = true;
    for (size_t i = 0; usual && i + 1 < sizeof shape; ++i) {
        usual = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    }
    if (!usual) {
        std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &f.year, &f.month, &f.day, &f.hour, &f.minute,
                    &f.second);
        return f;
    }
    auto number = [text](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            value = value * 10 + (text[at + i] - '0');
        }
        return value;
    };
    f.year = number(0, 4);
    f.month = number(5, 2);
    f.day = number(8, 2);
    f.hour = number(11, 2);
    f.minute = number(14, 2);
    f.second = number(17, 2);
    return f;
}

} // namespace

Date::Date() : seconds(time(nullptr)) {}

Date::Date(int month, int day, int year, int hour, int minute, int second, bool utc) : seconds(0) {
    set(month, day, year, hour, minute, second, utc);
}

void Date::set(int month, int day, int year, int hour, int minute, int second, bool utc) {
    struct tm fields;
    if (!calendarFields(month, day, year, hour, minute, second, fields)) {
        throw Error("Plist::Date::set() date invalid");
    }

    if (utc) {
        // The fields are read as local standard time, then shifted by the zone's offset at
        // that instant, which gives the moment a UTC clock shows them.
        fields.tm_isdst = 0;
        const time_t t = mktime(&fields);
        seconds = t;
        // -1 is both mktime's failure value and one second before the epoch; it is kept.
        if (t < -1) {
            throw Error("Plist::Date::set() date invalid");
        }
        struct tm universal;
        if (gmtime_r(&t, &universal) == nullptr) {
            throw Error("Plist::Date::set() date invalid");
        }
        const time_t t2 = mktime(&universal);
        seconds = t + (t - t2);
    } else {
        const time_t now = time(nullptr);
        struct tm local;
        fields.tm_isdst = localtime_r(&now, &local) != nullptr ? local.tm_isdst : -1;
        seconds = mktime(&fields);
        if (seconds < -1) {
            throw Error("Plist::Date::set() date invalid");
        }
    }
}

void Date::setNow() {
    seconds = time(nullptr);
}

double Date::referenceSeconds() const {
    return static_cast<double>(seconds) - referenceEpoch;
}

void Date::setReferenceSeconds(double x) {
    const double sum = x + referenceEpoch;
    // Converting a NaN, an infinity or a value beyond 64 bits to an integer is undefined, so
    // such dates are refused like other invalid dates.
    if (!(sum > -9223372036854775808.0 && sum < 9223372036854775808.0)) {
        throw Error("Plist::Date::set() date invalid");
    }
    seconds = static_cast<time_t>(sum);
}

std::string Date::isoText() const {
    struct tm universal;
    if (gmtime_r(&seconds, &universal) == nullptr) {
        return std::string();
    }
    // Room for years beyond 9999 too, which would not fit the usual 21 bytes.
    char buffer[64];
    const size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &universal);
    return std::string(buffer, length);
}

void Date::setIsoText(const std::string &text) {
    const IsoFields f = scanIsoText(text.c_str());
    set(f.month, f.day, f.year, f.hour, f.minute, f.second, true);
}

int64_t Date::secondsSince(const Date &other) const {
    return static_cast<int64_t>(seconds) - static_cast<int64_t>(other.seconds);
}

int Date::order(const Date &other) const {
    return seconds < other.seconds ? -1 : (seconds > other.seconds ? 1 : 0);
}

namespace {

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// What mktime gives for `fields` read as local standard time (tm_isdst 0), found with
// localtime_r alone. mktime re-reads the zone on every call, which with TZ unset means a
// stat of /etc/localtime each time; localtime_r works from the zone loaded by tzset. Only
// the plain case is taken: fields in range, standard time at the instant found, and that
// instant showing exactly these fields. Everything else is left to mktime.
bool standardLocalTime(const struct tm &fields, time_t &result) {
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 ||
        fields.tm_hour < 0 || fields.tm_hour > 23 || fields.tm_min < 0 || fields.tm_min > 59 ||
        fields.tm_sec < 0 || fields.tm_sec > 59 || fields.tm_year < -1000 ||
        fields.tm_year > 8100) {
        return false;
    }
    const int64_t wall =
        daysFromCivil(fields.tm_year + 1900LL, fields.tm_mon + 1LL, fields.tm_mday) * 86400 +
        fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    time_t t = static_cast<time_t>(wall);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    long offset = local.tm_gmtoff;
    for (int attempt = 0; attempt < 2; ++attempt) {
        t = static_cast<time_t>(wall - offset);
        if (localtime_r(&t, &local) == nullptr) {
            return false;
        }
        if (local.tm_gmtoff == offset) {
            break;
        }
        offset = local.tm_gmtoff;
    }
    if (local.tm_gmtoff != offset || local.tm_isdst != 0 || local.tm_year != fields.tm_year ||
        local.tm_mon != fields.tm_mon || local.tm_mday != fields.tm_mday ||
        local.tm_hour != fields.tm_hour || local.tm_min != fields.tm_min ||
        local.tm_sec != fields.tm_sec) {
        return false;
    }
    result = t;
    return true;
}

} // namespace

void refreshZone() {
    tzset();
}

void setIsoTextQuickly(Date &date, const char *text) {
    const IsoFields f = scanIsoText(text);
    struct tm fields;
    calendarFields(f.month, f.day, f.year, f.hour, f.minute, f.second, fields);
    time_t t = 0, t2 = 0;
    struct tm universal;
    // The same steps as Date::set with utc true; any case out of the plain path goes there.
    if (!standardLocalTime(fields, t) || t < -1 || gmtime_r(&t, &universal) == nullptr ||
        !standardLocalTime(universal, t2)) {
        date.setIsoText(text);
        return;
    }
    const time_t seconds = t + (t - t2);
    date.setReferenceSeconds(static_cast<double>(seconds) - referenceEpoch);
}

void loadFile(const char *path, boost::any &value) {
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    // A directory opens as a stream too, but has no bytes to read; its odd size would
    // otherwise be reported as a document far too large.
    struct stat status;
    if (stream.fail() || (stat(path, &status) == 0 && S_ISDIR(status.st_mode))) {
        throw Error("Can't open file.");
    }
    loadStream(stream, value);
}

void loadStream(std::istream &stream, boost::any &value) {
    const std::streampos start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streampos end = stream.tellg();
    const std::streamoff length = (start < 0 || end < 0) ? 0 : end - start;
    if (length <= 0) {
        throw Error("Can't read zero length data");
    }
    // Offsets inside a document are 32-bit, so a larger one could never be read correctly.
    if (length > std::numeric_limits<int32_t>::max()) {
        throw Error("Plist: document too large");
    }
    // The length was measured from where the stream stood, so the bytes are read from there:
    // starting at 0 instead would hand a truncated document to the reader.
    stream.clear();
    stream.seekg(start);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length)]());
    stream.read(buffer.get(), length);
    loadOwnedBuffer(buffer.get(), length, value);
}

namespace {

bool isBinary(const char *data, size_t length) {
    return length >= 8 && std::memcmp(data, "bplist00", 8) == 0;
}

} // namespace

void loadBuffer(const char *data, int64_t size, boost::any &value) {
    if (data == nullptr || size <= 0) {
        throw Error("Plist: Empty plist data");
    }
    const size_t length = static_cast<size_t>(size);
    boost::any root =
        isBinary(data, length) ? readBinaryDocument(data, length) : readXmlDocument(data, length);
    value.swap(root);
}

void loadOwnedBuffer(char *data, int64_t size, boost::any &value) {
    if (data == nullptr || size <= 0) {
        throw Error("Plist: Empty plist data");
    }
    const size_t length = static_cast<size_t>(size);
    boost::any root = isBinary(data, length) ? readBinaryDocument(data, length)
                                             : readXmlDocumentInPlace(data, length);
    value.swap(root);
}

void throwCannotSerialize(const boost::any &value) {
    const char *name = value.type().name();
    if (*name == '*') {
        ++name;
    }
    throw Error(std::string("Plist Error: Can't serialize type ") + name);
}

} // namespace Plist

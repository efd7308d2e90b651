#include "plist/Plist.h"

#include "plist/PlistInternal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>

namespace Plist {

const char *const nestingTooDeepMessage = "Plist: nesting too deep";

namespace {

constexpr double referenceEpoch = 978307200.0;

} // namespace

Date::Date() : seconds(time(nullptr)) {}

Date::Date(int month, int day, int year, int hour, int minute, int second, bool utc) : seconds(0) {
    set(month, day, year, hour, minute, second, utc);
}

void Date::set(int month, int day, int year, int hour, int minute, int second, bool utc) {
    struct tm fields;
    std::memset(&fields, 0, sizeof fields);
    fields.tm_sec = second;
    fields.tm_min = minute;
    fields.tm_hour = hour;
    fields.tm_mday = day;
    // Computed wide so that extreme arguments are refused instead of overflowing.
    const long long monthIndex = static_cast<long long>(month) - 1;
    const long long yearIndex = static_cast<long long>(year) - 1900;
    if (monthIndex < std::numeric_limits<int>::min() ||
        yearIndex < std::numeric_limits<int>::min()) {
        throw Error("Plist::Date::set() date invalid");
    }
    fields.tm_mon = static_cast<int>(monthIndex);
    fields.tm_year = static_cast<int>(yearIndex);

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
    // Fields the text does not supply count as 0.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute,
                &second);
    set(month, day, year, hour, minute, second, true);
}

int64_t Date::secondsSince(const Date &other) const {
    return static_cast<int64_t>(seconds) - static_cast<int64_t>(other.seconds);
}

int Date::order(const Date &other) const {
    return seconds < other.seconds ? -1 : (seconds > other.seconds ? 1 : 0);
}

void loadFile(const char *path, boost::any &value) {
    std::ifstream stream(path, std::ios::in | std::ios::binary);
    if (stream.fail()) {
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
    loadBuffer(buffer.get(), length, value);
}

void loadBuffer(const char *data, int64_t size, boost::any &value) {
    if (data == nullptr || size <= 0) {
        throw Error("Plist: Empty plist data");
    }
    const size_t length = static_cast<size_t>(size);
    if (length >= 8 && std::memcmp(data, "bplist00", 8) == 0) {
        boost::any root = readBinaryDocument(data, length);
        value.swap(root);
    } else {
        boost::any root = readXmlDocument(data, length);
        value.swap(root);
    }
}

void throwCannotSerialize(const boost::any &value) {
    const char *name = value.type().name();
    if (*name == '*') {
        ++name;
    }
    throw Error(std::string("Plist Error: Can't serialize type ") + name);
}

} // namespace Plist

#include "plist/Plist.h"

#include "plist/PlistInternal.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int matched = 0;
};

// As sscanf reads "%4d-%2d-%2dT%2d:%2d:%2dZ"; the usual "2019-07-23T23:08:07Z" directly. A
// year of more than four characters followed by '-', as isoText writes beyond 9999 and before
// -999, is taken whole, so that every date written reads back as the same instant.
IsoFields scanIsoText(const char *text) {
    IsoFields f;
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    bool usual = true;
    for (size_t i = 0; usual && i + 1 < sizeof shape; ++i) {
        usual = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
    }
    if (usual) {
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
        f.matched = 6;
        return f;
    }
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const char *digits = p + (*p == '-' || *p == '+');
    const char *end = digits;
    while (*end >= '0' && *end <= '9') {
        ++end;
    }
    if (end - p > 4 && *end == '-') {
        // 15 digits are more than any year of 64-bit seconds; more cannot be a date.
        if (end - digits > 15) {
            return f;
        }
        for (const char *d = digits; d < end; ++d) {
            f.year = f.year * 10 + (*d - '0');
        }
        if (*p == '-') {
            f.year = -f.year;
        }
        f.matched = 1 + std::sscanf(end, "-%2d-%2dT%2d:%2d:%2dZ", &f.month, &f.day, &f.hour,
                                    &f.minute, &f.second);
        return f;
    }
    int year = 0;
    f.matched = std::sscanf(text, "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &f.month, &f.day, &f.hour,
                            &f.minute, &f.second);
    f.year = year;
    return f;
}

int64_t floorDivide(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar; exact for every
// year whose days fit 64 bits.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2;
    const int64_t era = floorDivide(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
};

Civil civilFromSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t inDay = seconds % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    const int64_t z = days + 719468;
    const int64_t era = floorDivide(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    Civil c;
    c.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yearOfEra + era * 400 + (c.month <= 2);
    c.hour = static_cast<int>(inDay / 3600);
    c.minute = static_cast<int>(inDay / 60 % 60);
    c.second = static_cast<int>(inDay % 60);
    return c;
}

// The instant at which a UTC clock shows these fields, out-of-range fields carried over as
// mktime carries them (month 13 is January of the next year). No local zone is involved.
// False when the instant does not fit 64-bit seconds.
bool universalSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                      int64_t second, int64_t &result) {
    const int64_t limit = int64_t(1) << 40; // years; well beyond 64-bit seconds either way
    if (year > limit || year < -limit) {
        return false;
    }
    const int64_t monthIndex = month - 1;
    year += floorDivide(monthIndex, 12);
    if (year > limit || year < -limit) {
        return false;
    }
    const int64_t days = daysFromCivil(year, monthIndex - floorDivide(monthIndex, 12) * 12 + 1, 1);
    const __int128 total = (static_cast<__int128>(days) + (day - 1)) * 86400 + hour * 3600 +
                           minute * 60 + second;
    if (total > std::numeric_limits<int64_t>::max() ||
        total < std::numeric_limits<int64_t>::min()) {
        return false;
    }
    result = static_cast<int64_t>(total);
    return true;
}

} // namespace

Date::Date() : seconds(time(nullptr)) {}

Date::Date(int month, int day, int year, int hour, int minute, int second, bool utc) : seconds(0) {
    set(month, day, year, hour, minute, second, utc);
}

void Date::set(int month, int day, int year, int hour, int minute, int second, bool utc) {
    if (utc) {
        // Pure calendar arithmetic: the local zone has no say in when a UTC clock shows the
        // fields, so every instant 64-bit seconds hold is reached, 1969 and earlier included.
        int64_t t = 0;
        if (!universalSeconds(year, month, day, hour, minute, second, t)) {
            throw Error("Plist::Date::set() date invalid");
        }
        seconds = static_cast<time_t>(t);
        return;
    }
    struct tm fields;
    if (!calendarFields(month, day, year, hour, minute, second, fields)) {
        throw Error("Plist::Date::set() date invalid");
    }
    const time_t now = time(nullptr);
    struct tm local;
    fields.tm_isdst = localtime_r(&now, &local) != nullptr ? local.tm_isdst : -1;
    seconds = mktime(&fields);
    if (seconds < -1) {
        throw Error("Plist::Date::set() date invalid");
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

// Years are written with as many digits as they have (no zero fill below 1000, a minus sign
// before year 0), so every instant has a text, and setIsoText reads each one back.
std::string Date::isoText() const {
    const Civil c = civilFromSeconds(static_cast<int64_t>(seconds));
    char buffer[48];
    const int length = std::snprintf(buffer, sizeof buffer, "%lld-%02d-%02dT%02d:%02d:%02dZ",
                                     static_cast<long long>(c.year), c.month, c.day, c.hour,
                                     c.minute, c.second);
    return std::string(buffer, static_cast<size_t>(length));
}

void Date::setIsoText(const std::string &text) {
    const IsoFields f = scanIsoText(text.c_str());
    // Without at least a year, month and day the text is not a date; missing time fields
    // count as 0.
    int64_t t = 0;
    if (f.matched < 3 ||
        !universalSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second, t)) {
        throw Error("Plist::Date::set() date invalid");
    }
    seconds = static_cast<time_t>(t);
}

int64_t Date::secondsSince(const Date &other) const {
    return static_cast<int64_t>(seconds) - static_cast<int64_t>(other.seconds);
}

int Date::order(const Date &other) const {
    return seconds < other.seconds ? -1 : (seconds > other.seconds ? 1 : 0);
}

// Reports are regular files. Opening without blocking and refusing everything else keeps a
// FIFO from stalling the run and a device such as /dev/zero from being read without end.
void loadFile(const char *path, boost::any &value) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw Error("Can't open file.");
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw Error("Can't open file.");
    }
    if (status.st_size <= 0) {
        throw Error("Can't read zero length data");
    }
    // Offsets inside a document are 32-bit, so a larger one could never be read correctly.
    if (status.st_size > std::numeric_limits<int32_t>::max()) {
        throw Error("Plist: document too large");
    }
    const size_t length = static_cast<size_t>(status.st_size);
    std::unique_ptr<char[]> buffer(new char[length]());
    // A file that shrank since fstat is read as far as it goes.
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, buffer.get() + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (done == 0) {
        throw Error("Can't read zero length data");
    }
    loadOwnedBuffer(buffer.get(), static_cast<int64_t>(done), value);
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

// Whole-second property-list date (seconds since the Unix epoch).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Plist {

class Date {
public:
    Date();
    Date(int month, int day, int year, int hour, int minute, int second, bool utc);

    void set(int month, int day, int year, int hour, int minute, int second, bool utc);
    void setNow();
    time_t unixTime() const { return seconds; }
    double referenceSeconds() const;
    void setReferenceSeconds(double x);
    std::string isoText() const;
    void setIsoText(const std::string &text);
    int64_t secondsSince(const Date &other) const;
    int order(const Date &other) const;

    // These compare whole seconds only, so two dates within the same second are equal.
    bool operator<(const Date &other) const { return seconds < other.seconds; }
    bool operator>(const Date &other) const { return seconds > other.seconds; }
    bool operator==(const Date &other) const { return seconds == other.seconds; }

private:
    // Seconds since the Unix epoch, which unixTime returns unchanged; the binary reader and writer
    // go through referenceSeconds and setReferenceSeconds instead.
    time_t seconds;
};

} // namespace Plist

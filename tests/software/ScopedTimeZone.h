// Sets the process time zone for one test and restores the previous one afterwards, so
// local-time conversions give the same seconds on every machine.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone) {
        const char *previous = getenv("TZ");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_)
            previous_ = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadPrevious_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

// POSIX zone rules that need no zone database: Japan (no summer time) and Central Europe.
constexpr const char *kTokyoZone = "JST-9";
constexpr const char *kBerlinZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Making, comparing and printing software entries in tests.
#pragma once

#include "software/SoftwareEntry.h"

#include <ostream>
#include <tuple>

// Compares every field, the spare ones included, so an entry that sets any spare text or number
// never equals one made by Entry below.
inline bool operator==(const SoftwareEntry &a, const SoftwareEntry &b) {
    return std::tie(a.installTime, a.name, a.spareText1, a.version, a.spareText2, a.spareNumber) ==
           std::tie(b.installTime, b.name, b.spareText1, b.version, b.spareText2, b.spareNumber);
}

// gtest finds this to print entries in failure messages; spares appear only when one is set, so
// Entry("pkg", "1.0", 5) prints as {5, [pkg], [1.0]}.
inline void PrintTo(const SoftwareEntry &e, std::ostream *out) {
    *out << "{" << e.installTime << ", [" << e.name << "], [" << e.version << "]";
    if (!e.spareText1.empty() || !e.spareText2.empty() || e.spareNumber != 0)
        *out << ", spares [" << e.spareText1 << "] [" << e.spareText2 << "] " << e.spareNumber;
    *out << "}";
}

inline SoftwareEntry Entry(const std::string &name, const std::string &version,
                           int64_t installTime) {
    SoftwareEntry entry;
    entry.name = name;
    entry.version = version;
    entry.installTime = installTime;
    return entry;
}

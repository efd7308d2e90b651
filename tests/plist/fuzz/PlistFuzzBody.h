// One fuzz input: read it; what reads must stay within the read budget, must be writable in the
// binary form and read back as the same tree, and, when the XML writer accepts it, read back
// from the XML form as the same tree too (reals to six digits). Shared by the fuzz targets and
// the replay tests; a failed check throws Finding.
#pragma once

#include "PlistTreeChecks.h"

#include "plist/Plist.h"

#include <boost/locale/encoding_errors.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace PlistFuzz {

struct Finding : std::logic_error {
    using std::logic_error::logic_error;
};

// A read that ends in a value (true) or in one of the library's reported failures (false).
inline bool readDocument(const char *data, size_t size, boost::any &value) {
    try {
        Plist::loadBuffer(data, static_cast<int64_t>(size), value);
        return true;
    } catch (const Plist::Error &) {
        return false;
    } catch (const boost::locale::conv::conversion_error &) {
        return false;
    }
}

inline bool readDocument(const std::vector<char> &bytes, boost::any &value) {
    return readDocument(bytes.data(), bytes.size(), value);
}

inline void run(const uint8_t *data, size_t size) {
    boost::any value;
    if (!readDocument(reinterpret_cast<const char *>(data), size, value))
        return;
    const TreeFacts facts = measureTree(value);
    if (facts.bytes > readBudget(size))
        throw Finding("a document of " + std::to_string(size) + " bytes built " +
                      std::to_string(facts.bytes) + " bytes in " + std::to_string(facts.values) +
                      " values");

    std::vector<char> bytes;
    Plist::saveBinary(bytes, value);
    {
        boost::any again;
        // Dates beyond 2^52 seconds may not survive the trip through a double.
        if (!readDocument(bytes, again)) {
            if (!facts.hasFarDate)
                throw Finding("the binary form written does not read back");
        } else if (!facts.hasFarDate) {
            const std::string difference = treeDifference(value, again, false);
            if (!difference.empty())
                throw Finding("binary round trip changed the " + difference);
        }
    }

    try {
        Plist::saveXml(bytes, value);
    } catch (const Plist::Error &) {
        return; // a value the XML form cannot carry, reported as such
    }
    boost::any again;
    if (!readDocument(bytes, again))
        throw Finding("the XML form written does not read back: " +
                      std::string(bytes.begin(), bytes.end()).substr(0, 2000));
    // The XML form cuts strings and keys at a NUL byte, so such trees come back shorter.
    if (!facts.hasNul) {
        const std::string difference = treeDifference(value, again, true);
        if (!difference.empty())
            throw Finding("XML round trip changed the " + difference);
    }
}

inline void setZone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Reads the document in UTC and in `zone`: the outcome must not depend on the zone. Then the
// checks of run() in `zone`.
inline void runInZone(const std::string &document, const char *zone) {
    const auto *data = reinterpret_cast<const uint8_t *>(document.data());
    setZone("UTC0");
    boost::any inUtc, inZone;
    const bool readInUtc = readDocument(document.data(), document.size(), inUtc);
    setZone(zone);
    const bool readInZone = readDocument(document.data(), document.size(), inZone);
    if (readInUtc != readInZone)
        throw Finding(std::string("the document reads in ") + (readInUtc ? "UTC" : zone) +
                      " but not in " + (readInUtc ? zone : "UTC"));
    if (readInUtc) {
        const std::string difference = treeDifference(inUtc, inZone, false);
        if (!difference.empty())
            throw Finding(std::string("UTC and ") + zone + " read a different " + difference);
    }
    run(data, document.size());
}

} // namespace PlistFuzz

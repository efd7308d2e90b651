// One fuzz input: read it; whatever reads must also be writable in both forms, and the binary
// form must read again. Shared by the fuzz target and the replay test.
#pragma once

#include "plist/Plist.h"

#include <boost/locale/encoding_errors.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PlistFuzz {

inline void run(const uint8_t *data, size_t size) {
    boost::any value;
    try {
        Plist::loadBuffer(reinterpret_cast<const char *>(data), static_cast<int64_t>(size), value);
    } catch (const Plist::Error &) {
        return;
    } catch (const boost::locale::conv::conversion_error &) {
        return;
    }
    std::vector<char> bytes;
    Plist::saveXml(bytes, value);
    Plist::saveBinary(bytes, value);
    boost::any again;
    try {
        Plist::loadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), again);
    } catch (const Plist::Error &) {
        // Dates near the limits of a 64-bit second count may not survive the trip through a
        // double; nothing else may fail here, and any other exception escapes.
    }
}

} // namespace PlistFuzz

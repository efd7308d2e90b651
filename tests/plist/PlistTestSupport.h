// Helpers shared by the property-list tests: a readable text for any value tree, hand-built
// binary documents and a guard for the local time zone.
#pragma once

#include "plist/Plist.h"

#include <boost/locale/encoding_errors.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace PlistTest {

using Bytes = std::string;

// One line per tree: "s:text", "i:12", "r:1.5", true/false, "d:2001-01-01T00:00:00Z",
// "x:0a0b", "[a,b]", "{k=v,...}". Control bytes and bytes above 0x7e in texts show as \xNN.
inline std::string describe(const boost::any &value) {
    auto quoted = [](const std::string &text) {
        std::string out;
        for (unsigned char c : text) {
            if (c < 0x20 || c > 0x7e || c == '\\' || c == ',' || c == '=' || c == ']' || c == '}') {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    };
    const std::type_info &type = value.type();
    if (type == typeid(std::string)) {
        return "s:" + quoted(boost::any_cast<const std::string &>(value));
    }
    if (type == typeid(long)) {
        return "i:" + std::to_string(boost::any_cast<long>(value));
    }
    if (type == typeid(double)) {
        // Independent of the process locale, like the readers.
        char buffer[40];
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, boost::any_cast<double>(value),
                          std::chars_format::general, 17);
        return "r:" + std::string(buffer, end.ptr);
    }
    if (type == typeid(bool)) {
        return boost::any_cast<bool>(value) ? "true" : "false";
    }
    if (type == typeid(Plist::Date)) {
        return "d:" + boost::any_cast<const Plist::Date &>(value).isoText();
    }
    if (type == typeid(Plist::data_type)) {
        std::string out = "x:";
        for (char c : boost::any_cast<const Plist::data_type &>(value)) {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(c));
            out += buffer;
        }
        return out;
    }
    if (type == typeid(Plist::array_type)) {
        std::string out = "[";
        for (const boost::any &member : boost::any_cast<const Plist::array_type &>(value)) {
            out += (out.size() > 1 ? "," : "") + describe(member);
        }
        return out + "]";
    }
    if (type == typeid(Plist::dictionary_type)) {
        std::string out = "{";
        for (const auto &entry : boost::any_cast<const Plist::dictionary_type &>(value)) {
            out += (out.size() > 1 ? "," : "") + quoted(entry.first) + "=" + describe(entry.second);
        }
        return out + "}";
    }
    return std::string("?") + type.name();
}

// The tree read from the bytes, described, or "error: " and the message of what was thrown.
inline std::string readText(const Bytes &bytes) {
    try {
        boost::any value;
        Plist::loadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), value);
        return describe(value);
    } catch (const Plist::Error &error) {
        return std::string("error: ") + error.what();
    } catch (const boost::locale::conv::conversion_error &error) {
        return std::string("conversion error: ") + error.what();
    }
}

inline Bytes hex(const std::string &text) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) {
            continue;
        }
        value = value * 16 + static_cast<unsigned>(v);
        if (++digits == 2) {
            out += static_cast<char>(value);
            value = 0;
            digits = 0;
        }
    }
    return out;
}

inline void appendBigEndian(Bytes &out, uint64_t number, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
        out += static_cast<char>(i >= 8 ? 0 : number >> (8 * i));
    }
}

// A binary document from encoded objects: object i gets reference i. `placement` may give the
// order in which the objects lie in the area (default: reference order).
struct BinaryDocument {
    std::vector<Bytes> objects;
    unsigned offsetSize = 1;
    unsigned referenceSize = 1;
    uint64_t topObject = 0;
    std::vector<size_t> placement;

    Bytes build() const {
        Bytes out = "bplist00";
        std::vector<uint64_t> offsets(objects.size());
        for (size_t n = 0; n < objects.size(); ++n) {
            const size_t i = placement.empty() ? n : placement[n];
            offsets[i] = out.size();
            out += objects[i];
        }
        const uint64_t tablePosition = out.size();
        for (uint64_t offset : offsets) {
            appendBigEndian(out, offset, offsetSize);
        }
        out += Bytes(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(referenceSize);
        appendBigEndian(out, objects.size(), 8);
        appendBigEndian(out, topObject, 8);
        appendBigEndian(out, tablePosition, 8);
        return out;
    }
};

// A chain of `depth` nested arrays, the innermost holding true.
inline BinaryDocument nestedArrays(int depth) {
    BinaryDocument document;
    document.offsetSize = 4;
    document.referenceSize = 4;
    for (int i = 0; i < depth; ++i) {
        Bytes object = hex("a1");
        appendBigEndian(object, i + 1, 4);
        document.objects.push_back(object);
    }
    document.objects.push_back(hex("09"));
    return document;
}

// An array of `count` references to object 1, which is `shared`.
inline Bytes sharedArray(uint64_t count, const Bytes &shared) {
    BinaryDocument document;
    document.offsetSize = 4;
    Bytes array = hex("af 12");
    appendBigEndian(array, count, 4);
    array += Bytes(count, '\x01');
    document.objects = {array, shared};
    return document.build();
}

// A data object of `length` bytes.
inline Bytes dataObject(uint64_t length) {
    Bytes object = hex("4f 12");
    appendBigEndian(object, length, 4);
    return object + Bytes(length, 'd');
}

// The tree read from the file, described, or "error: " and the message.
inline std::string loadFileText(const std::string &path) {
    try {
        boost::any value;
        Plist::loadFile(path.c_str(), value);
        return describe(value);
    } catch (const Plist::Error &error) {
        return std::string("error: ") + error.what();
    }
}

// Sets the local time zone for one test and restores the previous one.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) {
        const char *previous = std::getenv("TZ");
        hadZone = previous != nullptr;
        if (hadZone) {
            saved = previous;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (hadZone) {
            setenv("TZ", saved.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    bool hadZone = false;
    std::string saved;
};

} // namespace PlistTest

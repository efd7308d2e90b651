// Structure-aware inputs for the property-list readers: the fuzz input is a program, read a byte
// at a time (zeros once it runs out), that builds an XML or a binary document of the shapes that
// byte-level mutation rarely reaches: nesting hundreds of thousands deep in every element kind
// (scalars too, as in <true><x><x>...), many references to one large object, chains of shared
// arrays that expand exponentially, dates near the epoch, forged counts, sizes and offsets.
// The first byte of every program picks the local time zone the document is read in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PlistFuzz {

// Cursor over the fuzz input. It does not own or copy the bytes, so the buffer must outlive it.
// Every request past the end yields zero bytes, which lets any program, even an empty one, build a
// complete document.
class Program {
public:
    Program(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // 0 to n - 1 from one byte, two bytes when n > 256, four when n > 65536.
    uint32_t below(uint32_t n) {
        // Asking for one choice or none reads no byte. So pick() on a one-entry list and oneIn(1)
        // leave the cursor where it was.
        if (n <= 1)
            return 0;
        uint32_t v = byte();
        if (n > 256)
            v = v << 8 | byte();
        // v already holds the two bytes read above. Shifting it up 16 and appending two more gives
        // a full 32-bit value.
        if (n > 65536)
            v = v << 16 | uint32_t(byte()) << 8 | byte();
        return v % n;
    }
    // True for about one call in n. oneIn(2), for example, is true when the byte read is even.
    bool oneIn(uint32_t n) { return below(n) == 0; }
    template <typename T, size_t N> const T &pick(const T (&list)[N]) { return list[below(N)]; }
    // Returns n raw bytes, NULs included. Past the end of the program they are all zero.
    std::string bytes(size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += static_cast<char>(byte());
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// POSIX rules and zone-database names: ahead of and behind UTC, with summer time and with the
// standard offset changes of 2011 (Moscow, Apia).
inline const char *pickZone(Program &program) {
    // Eight entries, so one byte modulo 8 chooses the zone. Both POSIX TZ rules and database names
    // are listed, because the readers convert dates through the local zone.
    static const char *const zones[] = {
        "UTC0",           "JST-9",         "Asia/Tokyo",          "Europe/Moscow", "Pacific/Apia",
        "America/New_York", "CET-1CEST,M3.5.0,M10.5.0/3", "Australia/Lord_Howe"};
    return program.pick(zones);
}

// Sizes where limits usually sit, for nesting depths and counts.
const uint32_t kDepths[] = {2, 100, 511, 512, 513, 1000, 5000, 100000, 180000, 250000};

// Appends XML text to out_ while drawing choices from the program. out_ is never cleared, so
// document() is meant to be called once per generator.
class XmlGenerator {
public:
    explicit XmlGenerator(Program &program) : p_(program) {}

    // The first byte drawn is a bit set. 1 adds the XML declaration, 2 the DOCTYPE, 4 drops the
    // version attribute and 8 adds a second value. 0x30 truncates the text and 0xC0 re-encodes it
    // as UTF-16. The truncation comes first, so it cuts the UTF-8 text.
    std::string document() {
        const uint8_t form = p_.byte();
        if (form & 1)
            out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (form & 2)
            out_ += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
        out_ += (form & 4) ? "<plist>" : "<plist version=\"1.0\">";
        node(0);
        if (form & 8)
            node(0); // a second value, never read
        out_ += "</plist>\n";
        // below() returns less than the size, so at least the closing newline is always cut. On
        // documents over 65536 bytes this reads four program bytes.
        if ((form & 0x30) == 0x30)
            out_.resize(p_.below(static_cast<uint32_t>(out_.size())));
        if ((form & 0xC0) == 0xC0)
            toUtf16();
        return out_;
    }

private:
    // Checked before each node is started, so a node already begun can push past it. deepNest
    // limits its own levels against the room that is left.
    static constexpr size_t kCap = 3u << 20;
    // Limits the generator's own recursion through node(). The very deep documents come from
    // deepNest's loops instead, which do not recurse.
    static constexpr int kMaxDepth = 40; // the generator's own recursion

    Program &p_;
    std::string out_;

    // The content is not escaped. Markup inside it, such as CDATA or child elements in the texts
    // below, becomes real child nodes.
    void element(const std::string &name, const std::string &content) {
        out_ += "<" + name + ">" + content + "</" + name + ">";
    }

    // Candidates cover whitespace-only text, entity and character references, multibyte UTF-8,
    // bytes that are not valid UTF-8, CDATA, comments, and a stray "]]>".
    std::string text() {
        static const char *const texts[] = {"",
                                            " ",
                                            "  \t\n ",
                                            "\n",
                                            "a",
                                            "Safari",
                                            " padded ",
                                            "a&amp;b",
                                            "&lt;x&gt;",
                                            "&#13;",
                                            "line\r\nbreak",
                                            "&#1;",
                                            "&#x1F600;",
                                            "\xC3\xA9t\xC3\xA9",
                                            "\xE6\x97\xA5\xE6\x9C\xAC",
                                            "\xFF\xFE",
                                            "<![CDATA[ <x> ]]>",
                                            "<![CDATA[]]>",
                                            "<!-- c -->x",
                                            "]]>",
                                            "_name"};
        // One time in four the text is 0 to 15 raw program bytes. '<' and '&' become spaces so the
        // raw text cannot open markup or a reference. Every other byte passes through, NUL and
        // invalid UTF-8 included.
        if (p_.oneIn(4)) {
            std::string raw;
            for (uint32_t n = p_.below(16); n > 0; --n) {
                const char c = static_cast<char>(p_.byte());
                raw += (c == '<' || c == '&') ? ' ' : c;
            }
            return raw;
        }
        return p_.pick(texts);
    }

    std::string dateText() {
        static const char *const dates[] = {
            "1970-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "1969-12-31T23:59:58Z",
            "1970-01-01T08:59:58Z", "1970-01-01T08:59:59Z", "1970-01-01T09:00:00Z",
            "1960-05-01T00:00:00Z", "2001-01-01T00:00:00Z", "2011-03-26T22:59:59Z",
            "2011-03-27T02:30:00Z", "2011-12-29T10:00:00Z", "2011-12-30T10:00:00Z",
            "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "20213-01-01T00:00:00Z",
            "1900-02-29T00:00:00Z", "2021-13-45T99:99:99Z", "not a date",
            "",                     "2021-03-04",           " 2021-3-4T5:6:7Z",
            "-001-01-01T00:00:00Z"};
        if (p_.oneIn(2)) {
            char buffer[64];
            // A quarter of the years span -1000 to 18999, and %04d writes negative years with a
            // leading minus. The rest fall in 1960 to 1979, around the epoch.
            const int year = p_.oneIn(4) ? int(p_.below(20000)) - 1000 : 1960 + int(p_.below(20));
            // Every field can go past its valid range: month 0 to 13, day 0 to 32, hour 0 to 24,
            // minute 0 to 60, second 0 to 61.
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year,
                          int(p_.below(14)), int(p_.below(33)), int(p_.below(25)),
                          int(p_.below(61)), int(p_.below(62)));
            return buffer;
        }
        return p_.pick(dates);
    }

    std::string base64() {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Usually under 80 characters. One time in eight it is up to 69999, and this longer length
        // reads four program bytes.
        const uint32_t length = p_.oneIn(8) ? p_.below(70000) : p_.below(80);
        const uint8_t seed = p_.byte();
        for (uint32_t i = 0; i < length; ++i) {
            // The step of 7 is coprime to 64, so any 64 consecutive characters are all different.
            // With seed 3, for example, the text begins "DKR" (indices 3, 10, 17).
            out += alphabet[(seed + i * 7) % 64];
            // An odd seed also breaks the text into lines of 72 characters. The readers must skip
            // these breaks.
            if (seed & 1 && i % 72 == 71)
                out += '\n';
        }
        // The tails cover padding of the right and wrong lengths, padding followed by more text,
        // punctuation outside the alphabet, and unfinished groups of one or two characters.
        static const char *const tails[] = {"", "=", "==", "===", "=AAAA", " \t-_!", "A", "AB"};
        return out + p_.pick(tails);
    }

    // Writes exactly one value or value-shaped fragment. below(14) picks the case, so the default
    // branch handles 13 only.
    void node(int depth) {
        // Writing a finished element here keeps the parent's structure intact while ending the
        // growth.
        if (out_.size() > kCap || depth > kMaxDepth) {
            out_ += "<true/>";
            return;
        }
        static const char *const scalars[] = {"string", "integer", "real", "true", "false",
                                              "date",   "data",    "key"};
        switch (p_.below(14)) {
        case 0: { // dictionary, now and then with a key or value missing
            out_ += "<dict>";
            for (uint32_t n = p_.below(8); n > 0; --n) {
                // shape 0 writes a key with no value, 1 a value with no key, 2 the fixed key "k",
                // and 3 stray text between key and value. The other twelve shapes write a key and
                // a value.
                const uint32_t shape = p_.below(16);
                if (shape != 1)
                    element("key", shape == 2 ? "k" : text());
                if (shape == 3)
                    out_ += "text";
                if (shape != 0)
                    node(depth + 1);
            }
            out_ += "</dict>";
            break;
        }
        case 1:
            out_ += "<array>";
            for (uint32_t n = p_.below(8); n > 0; --n)
                node(depth + 1);
            out_ += "</array>";
            break;
        case 2:
            element("string", text());
            break;
        case 3: {
            // Values with a sign, blanks, a trailing suffix, hex and no digits at all, plus the
            // int64 limits and one past each of them.
            static const char *const integers[] = {"0",       "-1",  "42",   " -17", "+5",
                                                   "12abc",   "",    "abc",  "0x10",
                                                   "9223372036854775807", "9223372036854775808",
                                                   "-9223372036854775809", "99999999999999999999999"};
            element("integer", p_.pick(integers));
            break;
        }
        case 4: {
            // Values that overflow a double, subnormals, a signed zero, inf and nan, an empty
            // text, and a decimal comma.
            static const char *const reals[] = {"0",        "-0",       "1.5",      "0.1",
                                                "1e308",    "1e309",    "-inf",     "nan",
                                                "0x1p-1074", "2.12e-314", "4.9e-324", "",
                                                "1,5",      "3.14159265358979"};
            element("real", p_.pick(reals));
            break;
        }
        // Booleans written empty or with content: text, child elements, or another boolean inside.
        case 5: {
            static const char *const contents[] = {"", "<x/>", "text", "<x><y/></x>", "<true/>"};
            const char *name = p_.oneIn(2) ? "true" : "false";
            if (p_.oneIn(2))
                out_ += std::string("<") + name + "/>";
            else
                element(name, p_.pick(contents));
            break;
        }
        case 6:
            element("date", dateText());
            break;
        case 7:
            element("data", base64());
            break;
        case 8:
            deepNest();
            break;
        case 9: {
            // Tag names that differ from plist names only in case or in a trailing blank, or that
            // stand where no value belongs. "key" gets text, so it becomes a key in a value
            // position.
            static const char *const unknown[] = {"x", "String", "plist", "Array", "dict ", "key"};
            const char *name = p_.pick(unknown);
            if (std::strcmp(name, "key") == 0)
                element(name, text());
            else
                out_ += std::string("<") + name + "/>";
            break;
        }
        // An element from the scalar list, key included, whose first child is an element or a
        // CDATA section followed by an element.
        case 10: { // a scalar whose first child is an element
            static const char *const inner[] = {"<x>abc</x>", "<b>5</b>",  "<x/>tail",
                                                "<![CDATA[12]]><x/>", "<x>2001-01-01T00:00:00Z</x>",
                                                "<x>AAAA</x>"};
            element(p_.pick(scalars), p_.pick(inner));
            break;
        }
        // Puts a text node, comment, processing instruction, CDATA section or blank directly
        // before the value that follows.
        case 11: { // text, comments and instructions where a value belongs
            static const char *const between[] = {"abc", "<!-- c -->", "<?pi x?>", "<![CDATA[x]]>",
                                                  " "};
            out_ += p_.pick(between);
            node(depth + 1);
            break;
        }
        case 12:
            // Up to seven raw program bytes, which may well break the XML.
            out_ += p_.bytes(p_.below(8));
            break;
        default: {
            static const char *const empty[] = {"<array/>", "<dict/>", "<string/>", "<data/>",
                                                "<date/>",  "<integer/>", "<real/>", "<key/>"};
            out_ += p_.pick(empty);
            break;
        }
        }
    }

    // `outer` holding `depth` levels of `inner`, balanced or not.
    void deepNest() {
        static const char *const kinds[] = {"array", "dict", "true",  "false", "string", "integer",
                                            "real",  "date", "data",  "key",   "x",      "plist"};
        const std::string outer = p_.pick(kinds);
        const std::string inner = p_.oneIn(2) ? outer : std::string(p_.pick(kinds));
        uint32_t depth = p_.oneIn(4) ? p_.below(3000) : p_.pick(kDepths);
        // Each nested dict level gets its key first, so the next level is that key's value and the
        // dict stays well formed.
        const std::string open = inner == "dict" ? "<dict><key>k</key>" : "<" + inner + ">";
        const std::string close = "</" + inner + ">";
        const size_t room = out_.size() < kCap ? kCap - out_.size() : 0;
        // With an empty document and inner "array", each level takes 15 bytes ("<array>" plus
        // "</array>"). 3145728 / 15 = 209715, so a picked depth of 250000 is cut to 209715 levels.
        depth = static_cast<uint32_t>(
            std::min<size_t>(depth, room / (open.size() + close.size())));
        static const char *const middles[] = {"", "text", "<true/>", "<key>k</key>", "<x/>"};
        const std::string middle = p_.pick(middles);
        // One time in eight, up to two closing tags are left out. The min keeps the subtraction
        // from wrapping when depth is below 2.
        const uint32_t closes = p_.oneIn(8) ? depth - std::min<uint32_t>(depth, p_.below(3)) : depth;

        out_ += "<" + outer + ">";
        if (outer == "dict")
            out_ += "<key>k</key>";
        out_.reserve(out_.size() + depth * (open.size() + close.size()) + 64);
        for (uint32_t i = 0; i < depth; ++i)
            out_ += open;
        out_ += middle;
        for (uint32_t i = 0; i < closes; ++i)
            out_ += close;
        out_ += "</" + outer + ">";
    }

    // Each byte as one UTF-16 unit, little-endian, after a byte-order mark.
    void toUtf16() {
        // Each byte becomes one unit with a zero high byte, so non-ASCII UTF-8 bytes turn into
        // separate Latin-1 characters rather than the character they encoded.
        std::string wide = "\xFF\xFE";
        wide.reserve(2 * out_.size() + 2);
        for (char c : out_) {
            wide += c;
            wide += '\0';
        }
        out_.swap(wide);
    }
};

// Collects objects in creation order and lays them out in assemble(). Like XmlGenerator, its state
// builds up, so document() is for a single call.
class BinaryGenerator {
public:
    explicit BinaryGenerator(Program &program) : p_(program) {}

    // The first byte drawn chooses which trailer fields and layout choices assemble() may forge.
    std::string document() {
        const uint8_t layout = p_.byte();
        // Objects are added until the program runs out or a size limit is reached. The last one
        // created becomes the root.
        while (p_.more() && objects_.size() < kMaxObjects && bytes_ < kCap)
            object();
        // A lone 0x08 object gives a root even to an empty program.
        if (objects_.empty())
            add("\x08");
        return assemble(layout);
    }

private:
    static constexpr size_t kCap = 3u << 20;
    static constexpr size_t kMaxObjects = 300000;

    // References name objects by creation index; the last object created is the root, so the
    // reference written is count - 1 - index. An index past the end stands for a reference
    // beyond the offset table.
    struct Object {
        std::string head;
        std::vector<uint64_t> refs;
        std::string tail;
    };

    Program &p_;
    std::vector<Object> objects_;
    std::vector<uint64_t> strings_; // indices of string objects, for dictionary keys
    uint64_t biggest_ = 0;          // index of the largest scalar
    size_t biggestSize_ = 0;
    // A running estimate of the document size. It counts three bytes for each reference and three
    // for each object's offset entry.
    size_t bytes_ = 0;

    static std::string bigEndian(uint64_t value, unsigned width) {
        // Widths above 8 get zero high bytes, and width 0 gives an empty string. bigEndian(0x1234,
        // 3), for example, is 00 12 34.
        std::string out(width, '\0');
        for (unsigned i = 0; i < width; ++i)
            out[width - 1 - i] = static_cast<char>(i < 8 ? value >> (8 * i) : 0);
        return out;
    }

    // The bytes needed for value, from 1 to 8. For example, 255 needs 1 byte and 256 needs 2.
    static unsigned widthOf(uint64_t value) {
        unsigned width = 1;
        while (width < 8 && (value >> (8 * width)) != 0)
            ++width;
        return width;
    }

    // The marker's low nibble is k for an integer of 2^k bytes. Value 300 needs width 2, so k = 1
    // and the object is 11 01 2C.
    static std::string integerObject(uint64_t value) {
        unsigned k = 0;
        while ((1u << k) < widthOf(value))
            ++k;
        return static_cast<char>(0x10 | k) + bigEndian(value, 1u << k);
    }

    // Counts below 15 sit in the marker's low nibble. Any other count sets the nibble to 0xF and
    // follows with an integer object. counted(0x50, 20) is 5F 10 14.
    static std::string counted(uint8_t kind, uint64_t count) {
        if (count < 15)
            return std::string(1, static_cast<char>(kind | count));
        return static_cast<char>(kind | 0x0F) + integerObject(count);
    }

    static std::string doubleBytes(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bigEndian(bits, 8);
    }

    // Returns the creation index of the new object. Only objects without references compete for
    // biggest_, which case 9 then points at many times.
    uint64_t add(const std::string &head, std::vector<uint64_t> refs = {},
                 const std::string &tail = std::string()) {
        bytes_ += head.size() + tail.size() + refs.size() * 3 + 3;
        const bool scalar = refs.empty();
        objects_.push_back(Object{head, std::move(refs), tail});
        const uint64_t index = objects_.size() - 1;
        if (scalar && head.size() + tail.size() > biggestSize_) {
            biggest_ = index;
            biggestSize_ = head.size() + tail.size();
        }
        return index;
    }

    // count is the index the object now being built will get, because callers draw references
    // before add(). So count is a reference to itself, and count + 1 or count + 2 name later
    // objects or ones past the end.
    uint64_t anyRef() {
        const uint64_t count = objects_.size();
        if (count == 0 || p_.oneIn(32))
            return count + p_.below(3); // itself or a later object: cycles and forward references
        return p_.below(static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFF)));
    }

    uint64_t keyRef() {
        // Usually an existing string. If there are none, or one time in sixteen, any object is
        // used, so keys that are not strings appear too.
        if (strings_.empty() || p_.oneIn(16))
            return anyRef();
        return strings_[p_.below(static_cast<uint32_t>(strings_.size()))];
    }

    uint64_t addString(const std::string &text) {
        // Uses the 0x5 marker, with one byte per character. Raw bytes above 0x7F can land in it.
        const uint64_t index = add(counted(0x50, text.size()) + text);
        strings_.push_back(index);
        return index;
    }

    size_t room() const { return bytes_ < kCap ? kCap - bytes_ : 0; }

    void object() {
        switch (p_.below(14)) {
        case 0: { // integer of 1 to 16 bytes, now and then a size beyond
            // Normally k is 0 to 4, giving 1 to 16 bytes. One time in sixteen k is 5 to 15, so the
            // marker claims more bytes than the 16 that follow.
            const unsigned k = p_.oneIn(16) ? 5 + p_.below(11) : p_.below(5);
            add(static_cast<char>(0x10 | k) + p_.bytes(std::min(1u << k, 16u)));
            break;
        }
        case 1: {
            static const double reals[] = {0.0, -0.0, 1.5, 2.12e-314, 5e-324, 1e308, -1e-300,
                                           __builtin_nan(""), __builtin_inf()};
            // Form 0 is a random 4-byte float, form 1 a random size nibble with 0 to 16 bytes,
            // form 2 eight random bytes. The other five forms take doubles from the list,
            // subnormals and nan among them.
            const uint32_t form = p_.below(8);
            if (form == 0)
                add("\x22" + p_.bytes(4));
            else if (form == 1)
                add(static_cast<char>(0x20 | p_.below(16)) + p_.bytes(p_.below(17)));
            else if (form == 2)
                add("\x23" + p_.bytes(8));
            else
                add("\x23" + doubleBytes(p_.pick(reals)));
            break;
        }
        case 2: {
            static const uint8_t markers[] = {0x08, 0x09, 0x00, 0x0F, 0x0C, 0x01,
                                              0x80, 0xC1, 0x70, 0x90, 0xB0, 0xE0, 0xF0};
            add(std::string(1, static_cast<char>(p_.pick(markers))));
            break;
        }
        case 3: { // dates near the epoch, the 1960 one, and beyond what seconds hold
            static const double dates[] = {-978307200.0,  -978307201.0, -978307202.0,
                                           -978274802.0,  -1283472000.0, 0.0, -0.5, 0.5,
                                           252423993599.0, 6e11, 9.3e18, -9.3e18, 1e300,
                                           __builtin_nan(""), -__builtin_inf()};
            // Seconds count from the binary format's 2001 reference date. -978307200 is the 1970
            // epoch, and the list runs to values far beyond what exact seconds in a double hold.
            double seconds = p_.pick(dates);
            if (p_.oneIn(2))
                seconds = -978307200.0 + (double(p_.below(200001)) - 100000.0) +
                          double(p_.below(4)) / 4;
            add("\x33" + doubleBytes(seconds));
            break;
        }
        case 4: { // data, a large one now and then, its length forged once in a while
            static const uint32_t lengths[] = {0, 1, 14, 15, 54, 55, 1000, 65536, 100000};
            const uint32_t length = static_cast<uint32_t>(
                std::min<size_t>(p_.oneIn(2) ? p_.pick(lengths) : p_.below(300), room()));
            // One time in sixteen the declared length is larger than the bytes present, by 1 to
            // 1048576.
            const uint64_t declared = p_.oneIn(16) ? length + 1 + p_.below(1 << 20) : length;
            // Every byte of the data is one repeated program byte.
            add(counted(0x40, declared), {}, std::string(length, static_cast<char>(p_.byte())));
            break;
        }
        case 5: {
            static const char *const texts[] = {"", " ", "  ", "\t\n", "\r", "a\rb", "_name",
                                                "lastModified", "Safari", "\x01\x02",
                                                "\xFF\xFE", "fifteen chars!!"};
            addString(p_.oneIn(4) ? p_.bytes(p_.below(20)) : std::string(p_.pick(texts)));
            break;
        }
        case 6: { // UTF-16, unpaired surrogates included
            static const uint16_t units[] = {0x0041, 0x00E9, 0x65E5, 0xD83D, 0xDE00, 0xD800,
                                             0xDC00, 0x0000, 0xFFFF, 0x000D};
            // The count is in 16-bit units, and each unit is written big-endian. A random unit
            // from below(65536) reads two program bytes.
            const uint32_t count = p_.below(8);
            std::string text;
            for (uint32_t i = 0; i < count; ++i)
                text += bigEndian(p_.oneIn(4) ? uint16_t(p_.below(65536)) : p_.pick(units), 2);
            const uint64_t index = add(counted(0x60, count) + text);
            strings_.push_back(index);
            break;
        }
        case 7: {
            std::vector<uint64_t> refs(p_.below(16));
            for (auto &ref : refs)
                ref = anyRef();
            // Up to 15 references. Through anyRef() some of them are self-references, forward
            // references or out-of-range references.
            add(counted(0xA0, refs.size()), refs);
            break;
        }
        case 8: {
            const uint32_t count = p_.below(8);
            // Keys fill the first half and values the second, in the order the binary dictionary
            // layout uses.
            std::vector<uint64_t> refs(2 * count);
            for (uint32_t i = 0; i < count; ++i) {
                refs[i] = keyRef();
                refs[count + i] = anyRef();
            }
            add(counted(0xD0, count), refs);
            break;
        }
        case 9: { // many references to one object, the largest so far by preference
            static const uint32_t counts[] = {1000, 100000, 999999, 1000000};
            uint64_t target = biggest_;
            if (objects_.empty())
                target = add("\x10\x00");
            else if (p_.oneIn(2))
                target = anyRef();
            const uint32_t count =
                static_cast<uint32_t>(std::min<size_t>(p_.pick(counts), room() / 3));
            if (p_.oneIn(4)) {
                // The dictionary form repeats one key count times, each time with the same target
                // as its value.
                const uint64_t key = strings_.empty() ? addString("k") : strings_.back();
                std::vector<uint64_t> refs(count, key);
                refs.resize(2 * size_t(count), target);
                add(counted(0xD0, count), std::move(refs));
            } else {
                add(counted(0xA0, count), std::vector<uint64_t>(count, target));
            }
            break;
        }
        case 10: { // a chain of arrays, each holding the one before `width` times
            static const uint32_t levels[] = {8, 20, 22, 30, 40, 64};
            const uint32_t width = 2 + p_.below(3), count = p_.pick(levels);
            // The chain starts from the newest object, or from a new true marker (0x09) when there
            // is none.
            uint64_t previous = objects_.empty() ? add("\x09") : objects_.size() - 1;
            // Each link holds the one before width times, so the expanded tree grows as width to
            // the power of the levels. Width 3 over 20 levels reaches 3^20, about 3.5 billion
            // leaves.
            for (uint32_t i = 0; i < count && room() > 64; ++i)
                previous = add(counted(0xA0, width), std::vector<uint64_t>(width, previous));
            break;
        }
        case 11: { // nesting: each array or dictionary holds the one before
            const uint32_t count = p_.oneIn(4) ? p_.below(3000) : p_.pick(kDepths);
            const bool dictionary = p_.oneIn(3);
            const uint64_t key = dictionary ? addString("k") : 0;
            uint64_t previous = objects_.empty() ? add("\x08") : objects_.size() - 1;
            for (uint32_t i = 0; i < count && room() > 64 && objects_.size() < kMaxObjects; ++i)
                previous = dictionary ? add("\xD1", {key, previous}) : add("\xA1", {previous});
            break;
        }
        case 12: { // a container whose count says more than it holds
            static const uint64_t counts[] = {15,          1000000,     0x7FFFFFFF, 0x80000000,
                                              0xFFFFFFFF,  1ull << 32,  1ull << 63, ~0ull};
            const uint8_t kind = p_.oneIn(2) ? 0xA0 : (p_.oneIn(2) ? 0xD0 : 0x50);
            std::vector<uint64_t> refs(p_.below(4));
            for (auto &ref : refs)
                ref = anyRef();
            // Count nibble 0xF, then an integer marker for 8 bytes, then one of the forged counts.
            // At most three references actually follow, and for the string kind those bytes are
            // read as characters.
            std::string head(1, static_cast<char>(kind | 0x0F));
            head += static_cast<char>(0x13); // an 8-byte integer
            add(head + bigEndian(p_.pick(counts), 8),
                refs);
            break;
        }
        default: { // an extended count whose integer has an unusual size
            // An integer marker with any size nibble, followed by 0 to 8 bytes that need not match
            // it. Up to 15 bytes of payload come after.
            const std::string length = static_cast<char>(0x10 | p_.below(16)) + p_.bytes(p_.below(9));
            add(static_cast<char>(0x4F) + length, {}, p_.bytes(p_.below(16)));
            break;
        }
        }
    }

    // Reference numbers run from the root down. Object index i gets number count - 1 - i, and
    // offset table entry 0 describes the root.
    std::string assemble(uint8_t layout) {
        const uint64_t count = objects_.size();
        unsigned refSize = widthOf(count - 1);
        // When layout bit 1 allows, one time in four the reference width is 0 to 8 whatever the
        // object count needs.
        if (layout & 1 && p_.oneIn(4))
            refSize = p_.below(9);
        std::string out = "bplist00";
        std::vector<uint64_t> positions(count); // by reference
        auto place = [&](uint64_t index) {
            const Object &object = objects_[index];
            positions[count - 1 - index] = out.size();
            out += object.head;
            for (uint64_t ref : object.refs)
                out += bigEndian(ref < count ? count - 1 - ref : ~0ull - (ref - count), refSize);
            out += object.tail;
        };
        // Root first, as writers do, or in creation order: only the offsets say where objects are.
        if (layout & 2) {
            for (uint64_t i = 0; i < count; ++i)
                place(i);
        } else {
            for (uint64_t i = count; i > 0; --i)
                place(i - 1);
        }
        uint64_t tablePosition = out.size();
        // When layout bit 4 allows, one time in four the offset width may then be forged too
        // small, so the stored offsets lose their high bytes.
        unsigned offsetSize = widthOf(tablePosition);
        if (layout & 4 && p_.oneIn(4))
            offsetSize = p_.below(9);
        for (uint64_t position : positions)
            out += bigEndian(position, offsetSize);
        uint64_t objectCount = count, top = 0;
        if (layout & 8 && p_.oneIn(4)) {
            // A forged object count: the top byte from one program byte and the low bits from
            // below(0xFFFFFFFF). The root reference is random too.
            objectCount = uint64_t(p_.byte()) << 56 | p_.below(0xFFFFFFFF);
            top = p_.below(0xFFFFFFFF);
        }
        if (layout & 16 && p_.oneIn(4))
            tablePosition = p_.oneIn(2) ? tablePosition + p_.below(17) - 8 : ~0ull - p_.below(100);
        // The 32-byte trailer: six zero bytes, the offset and reference widths, then the object
        // count, root reference and table offset as 8-byte big-endian numbers.
        out += std::string(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += bigEndian(objectCount, 8) + bigEndian(top, 8) + bigEndian(tablePosition, 8);
        if (layout & 32 && p_.oneIn(4))
            out.resize(8 + p_.below(static_cast<uint32_t>(out.size() - 8)));
        return out;
    }
};

} // namespace PlistFuzz

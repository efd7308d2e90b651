// Binary property lists ("bplist00"): header, object area, offset table, 32-byte trailer.
//
// Every object is read in place from the caller's buffer. Objects reached through several
// references are decoded once per reference, so a few hundred bytes of shared references
// could describe billions of values. Reading therefore stops at the first object read twice
// and makes one pass over the objects reachable from the root, which proves that the whole
// document has no reference cycle, no nesting beyond maxNestingDepth and no more values than
// its budget allows, before anything more is built. Documents without shared objects never
// need that pass: the read itself refuses cycles and deep nesting.
#include "plist/PlistInternal.h"

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Plist {

namespace {

const char *const outOfBounds = "Out of bounds getRange";

uint64_t readBigEndian(const unsigned char *bytes, size_t width) {
    // Only the low 8 bytes of a wider number count; the high part is ignored.
    if (width > 8) {
        bytes += width - 8;
        width = 8;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

struct Container {
    uint64_t count = 0;
    uint64_t referencesAt = 0; // position of the first reference
};

class BinaryReader {
public:
    BinaryReader(const unsigned char *data, size_t size) : bytes(data) {
        if (size < 40) {
            throw Error(outOfBounds);
        }
        const unsigned char *trailer = bytes + size - 32;
        offsetSize = trailer[6];
        referenceSize = trailer[7];
        areaEnd = readBigEndian(trailer + 24, 8);
        const uint64_t tableEnd = size - 32;
        if (areaEnd > tableEnd) {
            throw Error(outOfBounds);
        }
        const uint64_t tableLength = tableEnd - areaEnd;
        if (tableLength > 0 && (offsetSize == 0 || tableLength % offsetSize != 0)) {
            throw Error(outOfBounds);
        }
        objectCount = tableLength == 0 ? 0 : tableLength / offsetSize;
        table = bytes + areaEnd;
    }

    boost::any readDocument() {
        // Counts saturate in 32 bits, which also caps the budget of the largest documents.
        budget = std::min<uint64_t>(0xfffffffe, std::max<uint64_t>(1000000, 16 * objectCount));
        reading.assign(objectCount, 0);
        return readObject(0, 0);
    }

private:
    const unsigned char *bytes;
    uint64_t areaEnd = 0; // the object area is [8, areaEnd)
    unsigned offsetSize = 0;
    unsigned referenceSize = 0;
    const unsigned char *table = nullptr; // the offset table, read in place
    uint64_t objectCount = 0;             // its entries

    // Offsets are 32-bit: only the low four bytes of a wider entry count.
    uint64_t offsetOf(uint64_t reference) const {
        return static_cast<uint32_t>(readBigEndian(table + reference * offsetSize, offsetSize));
    }

    // Position of the object's marker; its byte lies inside the object area.
    uint64_t positionOf(uint64_t reference) const {
        if (reference >= objectCount) {
            throw Error(outOfBounds);
        }
        const uint64_t position = offsetOf(reference);
        if (position < 8 || position >= areaEnd) {
            throw Error(outOfBounds);
        }
        return position;
    }

    bool inArea(uint64_t position, uint64_t length) const {
        return position <= areaEnd && length <= areaEnd - position;
    }

    void require(uint64_t position, uint64_t length) const {
        if (!inArea(position, length)) {
            throw Error(outOfBounds);
        }
    }

    // The count in the marker's low bits, or the integer object after it when they are 15.
    // Counts are 32-bit; a negative one cannot describe bytes that are there.
    bool readCount(uint64_t position, uint64_t &count, uint64_t &headerLength) const {
        const unsigned low = bytes[position] & 0x0F;
        if (low != 0x0F) {
            count = low;
            headerLength = 1;
            return true;
        }
        if (!inArea(position + 1, 1)) {
            return false;
        }
        const uint64_t width = uint64_t(1) << (bytes[position + 1] & 0x0F);
        if (!inArea(position + 2, width)) {
            return false;
        }
        const int32_t value = static_cast<int32_t>(readBigEndian(bytes + position + 2, width));
        if (value < 0) {
            return false;
        }
        count = static_cast<uint64_t>(value);
        headerLength = width + 2;
        return true;
    }

    // Array or dictionary header and the place of its references, checked to lie in the area.
    // A reference size of 0 leaves the container empty.
    bool readContainer(uint64_t position, bool dictionary, Container &container) const {
        uint64_t count = 0, header = 0;
        if (!readCount(position, count, header)) {
            return false;
        }
        if (referenceSize == 0) {
            container.count = 0;
            container.referencesAt = position + header;
            return true;
        }
        const uint64_t references = dictionary ? 2 * count : count;
        if (!inArea(position + header, references * referenceSize)) {
            return false;
        }
        container.count = count;
        container.referencesAt = position + header;
        return true;
    }

    // References are 32-bit; a negative one names no object and reads as the largest value,
    // which lies outside every offset table.
    uint64_t referenceAt(uint64_t position, uint64_t index) const {
        const unsigned char *at = bytes + position + index * referenceSize;
        const int32_t reference = static_cast<int32_t>(readBigEndian(at, referenceSize));
        return reference < 0 ? std::numeric_limits<uint64_t>::max() : uint64_t(reference);
    }

    // --- the checking pass -------------------------------------------------------------

    enum : unsigned char { unvisited, inProgress, measured };
    struct Measure {
        uint32_t values = 0; // values the object expands to, saturated at the budget + 1
        uint16_t height = 0; // containers on the longest path down from it, itself included
        unsigned char state = unvisited;
    };
    std::vector<Measure> measures;
    uint64_t budget = 0;

    void measureAll() {
        measures.assign(objectCount, Measure());
        if (objectCount == 0) {
            return; // the read fails on reference 0 with the usual message
        }
        measure(0, 0);
        if (measures[0].values > budget) {
            throw Error("Plist: document too large");
        }
    }

    // Objects that cannot be read are counted as single values here; reading them later
    // reports what is wrong with them.
    void measure(uint64_t reference, int depth) {
        Measure &self = measures[reference];
        if (self.state == inProgress) {
            throw Error("Plist: reference cycle");
        }
        if (self.state == measured) {
            if (depth + self.height > maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            return;
        }
        const uint64_t position = offsetOf(reference);
        self.values = 1;
        if (position < 8 || position >= areaEnd) {
            self.state = measured;
            return;
        }
        const unsigned kind = bytes[position] >> 4;
        Container container;
        if ((kind != 0xA && kind != 0xD) || !readContainer(position, kind == 0xD, container)) {
            self.state = measured;
            return;
        }
        if (depth + 1 > maxNestingDepth) {
            throw Error(nestingTooDeepMessage);
        }
        self.state = inProgress;
        uint64_t values = 1;
        unsigned height = 0;
        const uint64_t references = kind == 0xD ? 2 * container.count : container.count;
        for (uint64_t i = 0; i < references; ++i) {
            const uint64_t child = referenceAt(container.referencesAt, i);
            if (child >= objectCount) {
                continue;
            }
            const Measure &measuredChild = measures[child];
            if (measuredChild.state == unvisited && !isContainer(child)) {
                // Scalars, the bulk of a document, are one value each and need no record.
                values = std::min<uint64_t>(budget + 1, values + 1);
                continue;
            }
            measure(child, depth + 1);
            values = std::min<uint64_t>(budget + 1, values + measuredChild.values);
            height = std::max<unsigned>(height, measuredChild.height);
        }
        // `measures` never grows during the pass, so `self` stays valid across the recursion.
        self.values = static_cast<uint32_t>(values);
        self.height = static_cast<uint16_t>(height + 1);
        self.state = measured;
        if (values > budget) {
            throw Error("Plist: document too large");
        }
    }

    bool isContainer(uint64_t reference) const {
        const uint64_t position = offsetOf(reference);
        if (position < 8 || position >= areaEnd) {
            return false;
        }
        const unsigned kind = bytes[position] >> 4;
        return kind == 0xA || kind == 0xD;
    }

    // --- decoding ----------------------------------------------------------------------

    std::string readAscii(uint64_t position) const {
        uint64_t count = 0, header = 0;
        if (!readCount(position, count, header)) {
            throw Error(outOfBounds);
        }
        require(position + header, count);
        return std::string(reinterpret_cast<const char *>(bytes + position + header), count);
    }

    std::string readUtf16(uint64_t position) const {
        uint64_t count = 0, header = 0;
        if (!readCount(position, count, header)) {
            throw Error(outOfBounds);
        }
        require(position + header, 2 * count);
        const unsigned char *at = bytes + position + header;
        std::u16string units(count, u'\0');
        for (uint64_t i = 0; i < count; ++i) {
            units[i] = static_cast<char16_t>(at[2 * i] << 8 | at[2 * i + 1]);
        }
        // An unpaired surrogate throws boost::locale::conv::conversion_error.
        return boost::locale::conv::utf_to_utf<char>(units.data(), units.data() + units.size(),
                                                     boost::locale::conv::stop);
    }

    uint64_t readBits(uint64_t position) const {
        const uint64_t width = uint64_t(1) << (bytes[position] & 0x0F);
        require(position + 1, width);
        return readBigEndian(bytes + position + 1, width);
    }

    array_type readArray(uint64_t position, int depth) {
        Container container;
        if (!readContainer(position, false, container)) {
            throw Error(outOfBounds);
        }
        array_type array;
        array.reserve(container.count);
        for (uint64_t i = 0; i < container.count; ++i) {
            array.push_back(readObject(referenceAt(container.referencesAt, i), depth));
        }
        return array;
    }

    dictionary_type readDictionary(uint64_t position, int depth) {
        Container container;
        if (!readContainer(position, true, container)) {
            throw Error(outOfBounds);
        }
        dictionary_type dictionary;
        for (uint64_t i = 0; i < container.count; ++i) {
            std::string key = readKey(referenceAt(container.referencesAt, i), depth);
            boost::any value =
                readObject(referenceAt(container.referencesAt, container.count + i), depth);
            dictionary.insert_or_assign(dictionary.end(), std::move(key), std::move(value));
        }
        return dictionary;
    }

    std::string readKey(uint64_t reference, int depth) {
        const uint64_t position = positionOf(reference);
        switch (bytes[position] >> 4) {
        case 0x5:
            return readAscii(position);
        case 0x6:
            return readUtf16(position);
        default:
            // Whatever it is gets read first, so its own fault is reported before this one.
            readObject(reference, depth);
            throw Error("Error parsing dictionary.  Key can't be parsed as a string");
        }
    }

    // Containers being read; one named again below itself is a cycle.
    std::vector<unsigned char> reading;
    uint64_t built = 0;
    bool checked = false;

    boost::any readObject(uint64_t reference, int depth) {
        // A document whose objects are each read once cannot exceed the budget. The first
        // object read twice calls for the checking pass, which settles the whole document
        // before more is built.
        if (++built > objectCount && !checked) {
            checked = true;
            measureAll();
        }
        const uint64_t position = positionOf(reference);
        const unsigned char marker = bytes[position];
        switch (marker >> 4) {
        case 0x0:
            switch (marker) {
            case 0x00:
                throw Error("Plist: null byte encountered, unsure how to parse");
            case 0x08:
                return false;
            case 0x09:
                return true;
            case 0x0F:
                throw Error("Plist: fill byte encountered, unsure how to parse");
            default:
                throw Error(std::string("Plist: unknown header ") + static_cast<char>(marker));
            }
        case 0x1:
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed, wider ones their low 8 bytes.
            return static_cast<long>(readBits(position));
        case 0x2: {
            // Shorter reals are the low-order bytes of a double with zero leading bytes, which
            // is how our writer leaves out the zero upper half of 0.0 and of the smallest
            // positive doubles. A 4-byte single-precision real from another producer is
            // therefore read as a different, tiny number (1.0f reads as about 5.26e-315).
            const uint64_t bits = readBits(position);
            double real;
            std::memcpy(&real, &bits, sizeof real);
            return real;
        }
        case 0x3: {
            require(position + 1, 8);
            const uint64_t bits = readBigEndian(bytes + position + 1, 8);
            double referenceSeconds;
            std::memcpy(&referenceSeconds, &bits, sizeof referenceSeconds);
            Date date;
            date.setReferenceSeconds(referenceSeconds);
            return date;
        }
        case 0x4: {
            uint64_t count = 0, header = 0;
            if (!readCount(position, count, header)) {
                throw Error(outOfBounds);
            }
            require(position + header, count);
            const char *at = reinterpret_cast<const char *>(bytes + position + header);
            return data_type(at, at + count);
        }
        case 0x5:
            return readAscii(position);
        case 0x6:
            return readUtf16(position);
        case 0xA:
        case 0xD: {
            if (depth >= maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            if (reading[reference] != 0) {
                throw Error("Plist: reference cycle");
            }
            reading[reference] = 1;
            boost::any value = (marker >> 4) == 0xA
                                   ? boost::any(readArray(position, depth + 1))
                                   : boost::any(readDictionary(position, depth + 1));
            reading[reference] = 0;
            return value;
        }
        default:
            throw Error("This type is not supported");
        }
    }
};

} // namespace

boost::any readBinaryDocument(const char *data, size_t size) {
    BinaryReader reader(reinterpret_cast<const unsigned char *>(data), size);
    return reader.readDocument();
}

} // namespace Plist

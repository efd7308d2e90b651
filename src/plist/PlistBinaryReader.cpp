// Binary property lists ("bplist00"): header, object area, offset table, 32-byte trailer.
//
// Every object is read in place from the caller's buffer. Objects reached through several
// references are decoded once per reference, so a few hundred bytes of shared references
// could describe billions of values or gigabytes of copies. Every read therefore has a budget
// of memory, counted as values are built, in bytes: 64 MiB and 32 bytes per document byte.
// A document whose tree fits reads whatever it shares; one that does not fails with
// "Plist: document too large" as soon as the budget is spent. Cycles and nesting beyond
// maxNestingDepth are refused while reading.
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
    BinaryReader(const unsigned char *data, size_t size) : bytes(data), documentSize(size) {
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
        budget = (uint64_t(64) << 20) + 32 * documentSize;
        reading.assign(objectCount, 0);
        return readObject(0, 0);
    }

private:
    const unsigned char *bytes;
    uint64_t documentSize;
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

    // --- the budget ------------------------------------------------------------------

    // What the built values take, close to what the allocator hands out on a 64-bit system:
    // each value is a slot (8 bytes in an array, inside the node in a dictionary) and a heap
    // holder of 32 to 64 bytes; a dictionary entry is a tree node of 80 bytes; texts and data
    // longer than the in-place capacity take their own block.
    static constexpr uint64_t valueCost = 56;
    static constexpr uint64_t entryCost = 80;
    uint64_t budget = 0;
    uint64_t spent = 0;

    static uint64_t blockCost(uint64_t length) { return length == 0 ? 0 : (length + 23) & ~15ULL; }
    static uint64_t textCost(uint64_t length) { return length < 16 ? 0 : blockCost(length + 1); }

    void charge(uint64_t bytes) {
        spent += bytes;
        if (spent > budget) {
            throw Error("Plist: document too large");
        }
    }

    // --- decoding ----------------------------------------------------------------------

    std::string readAscii(uint64_t position) {
        uint64_t count = 0, header = 0;
        if (!readCount(position, count, header)) {
            throw Error(outOfBounds);
        }
        require(position + header, count);
        charge(textCost(count));
        return std::string(reinterpret_cast<const char *>(bytes + position + header), count);
    }

    std::string readUtf16(uint64_t position) {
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
        std::string text = boost::locale::conv::utf_to_utf<char>(
            units.data(), units.data() + units.size(), boost::locale::conv::stop);
        charge(textCost(text.size()));
        return text;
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
        charge(blockCost(8 * container.count));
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
            charge(entryCost);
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

    boost::any readObject(uint64_t reference, int depth) {
        charge(valueCost);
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
            charge(blockCost(count));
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

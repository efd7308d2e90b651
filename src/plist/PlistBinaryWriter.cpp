// Binary property lists. Objects are written children first, the root last, and every object
// ends up in front of those written before it. Instead of inserting at the front (quadratic
// in the output size), each object's bytes are appended reversed and the whole area is
// reversed once at the end, which gives the same bytes in linear time.
#include "plist/PlistInternal.h"

#include <boost/locale/encoding_utf.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Plist {

namespace {

// Smallest byte count, from 1 to 8, that holds the number as unsigned: 0 and 255 give 1, 256 gives
// 2, and a negative number cast to uint64_t gives 8.
unsigned bytesFor(uint64_t number) {
    unsigned count = 1;
    while (count < 8 && (number >> (8 * count)) != 0) {
        ++count;
    }
    return count;
}

// Holds state across one call of write (the reversed area, distances, next reference), so
// binaryBytes makes a fresh writer for each document.
class BinaryWriter {
public:
    std::vector<char> write(const boost::any &root) {
        // Counting runs before anything is written: it fixes the reference width and the
        // numbering, and its depth check is the only one, so it also bounds writeObject's
        // recursion.
        const uint64_t objects = countObjects(root, 0);
        // The highest reference is objects - 1; for 300 objects bytesFor(299) gives 2-byte
        // references.
        referenceSize = bytesFor(objects - 1);
        // References are handed out counting down, so the root, written last, gets 0, the top
        // object named in the trailer.
        nextReference = objects - 1;
        distances.reserve(objects);
        writeObject(root, 0);

        const uint64_t areaLength = reversed.size();
        const uint64_t tablePosition = 8 + areaLength;
        uint64_t largestPosition = 0;
        for (uint64_t distance : distances) {
            // An object's bytes end up at 8 + areaLength - distance. For a root array [1], the
            // integer leaves distance 2 and the array 4, so with tablePosition 12 they sit at 10
            // and 8.
            largestPosition = std::max(largestPosition, tablePosition - distance);
        }
        // The width must hold the largest offset actually stored, and at least the area length.
        const unsigned offsetSize =
            std::max(bytesFor(tablePosition - 8), bytesFor(largestPosition));

        // Value-initialized, so the six unused trailer bytes stay zero.
        std::vector<char> out(tablePosition + objects * offsetSize + 32);
        char *at = out.data();
        std::memcpy(at, "bplist00", 8);
        at = std::reverse_copy(reversed.begin(), reversed.end(), at + 8);
        // The first object written has the highest reference, so the table is walked back.
        for (auto distance = distances.rbegin(); distance != distances.rend(); ++distance) {
            at = putBigEndian(at, tablePosition - *distance, offsetSize);
        }
        at += 6;
        *at++ = static_cast<char>(offsetSize);
        *at++ = static_cast<char>(referenceSize);
        // Trailer after the two widths: object count, top object 0, and the table position, which
        // the reader takes as the end of the object area.
        at = putBigEndian(at, objects, 8);
        at = putBigEndian(at, 0, 8);
        putBigEndian(at, tablePosition, 8);
        return out;
    }

private:
    std::vector<char> reversed;      // objects in writing order, each one's bytes reversed
    std::vector<uint64_t> distances; // area length after each object, in writing order
    // Counts down from objects - 1, one step per finish.
    uint64_t nextReference = 0;
    unsigned referenceSize = 1;
    // Scratch for the current object's marker, count and references; each writer clears or assigns
    // it before finish reads it, and children are written before a container builds its own.
    std::vector<char> header;
    std::vector<char> utf16;

    // Widths above 8 get leading zero bytes; returns the position after the number.
    static char *putBigEndian(char *at, uint64_t number, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            *at++ = static_cast<char>(i >= 8 ? 0 : number >> (8 * i));
        }
        return at;
    }

    static void appendBigEndian(std::vector<char> &out, uint64_t number, unsigned width) {
        for (unsigned i = width; i-- > 0;) {
            out.push_back(static_cast<char>(i >= 8 ? 0 : number >> (8 * i)));
        }
    }

    // The total must equal the number of finish calls writeObject makes: one per scalar, per
    // container and per dictionary key, since every key is written as its own string object.
    static uint64_t countObjects(const boost::any &value, int depth) {
        const std::type_info &type = value.type();
        if (type == typeid(array_type)) {
            if (depth >= maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            uint64_t count = 1;
            for (const boost::any &member : boost::any_cast<const array_type &>(value)) {
                count += countObjects(member, depth + 1);
            }
            return count;
        }
        if (type == typeid(dictionary_type)) {
            if (depth >= maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            uint64_t count = 1;
            for (const auto &entry : boost::any_cast<const dictionary_type &>(value)) {
                count += 1 + countObjects(entry.second, depth + 1);
            }
            return count;
        }
        return 1;
    }

    // Appends header + payload, reversed, and gives the object the next reference.
    uint64_t finish(const char *payload, size_t length) {
        // Payload first, then header, both reversed, so after the final reversal the header stands
        // in front of its payload.
        reversed.insert(reversed.end(), std::make_reverse_iterator(payload + length),
                        std::make_reverse_iterator(payload));
        reversed.insert(reversed.end(), header.rbegin(), header.rend());
        distances.push_back(reversed.size());
        return nextReference--;
    }

    // Width is the next power of two that holds the bits: 300 needs 2 bytes and gives 0x11 0x01
    // 0x2C; a negative number needs all 8, which the reader takes as signed while 1, 2 and 4 bytes
    // are read unsigned.
    void integerHeader(int64_t number) {
        const uint64_t bits = static_cast<uint64_t>(number);
        const unsigned significant = bytesFor(bits);
        const unsigned power = significant <= 1   ? 0
                               : significant <= 2 ? 1
                               : significant <= 4 ? 2
                                                  : 3;
        header.push_back(static_cast<char>(0x10 | power));
        appendBigEndian(header, bits, 1u << power);
    }

    void countHeader(unsigned kind, uint64_t count) {
        // Counts below 15 fit the marker's low nibble; 20 gives kind | 0x0F followed by the
        // integer 0x10 0x14.
        if (count < 15) {
            header.push_back(static_cast<char>(kind | count));
        } else {
            header.push_back(static_cast<char>(kind | 0x0F));
            integerHeader(static_cast<int64_t>(count));
        }
    }

    uint64_t writeInteger(int64_t number) {
        header.clear();
        integerHeader(number);
        return finish(nullptr, 0);
    }

    uint64_t writeReal(double number) {
        uint64_t bits;
        std::memcpy(&bits, &number, sizeof bits);
        header.clear();
        // +0.0 keeps its short form. Other doubles with a zero upper half (the smallest
        // positive ones) take all 8 bytes: other readers take a 4-byte real for single
        // precision and would read a different number.
        if (bits == 0) {
            // 0x22 marks a real of 2^2 bytes, here four zero bytes; -0.0 has its sign bit set and
            // takes the 8-byte form.
            header.push_back(0x22);
            appendBigEndian(header, bits, 4);
        } else {
            header.push_back(0x23);
            appendBigEndian(header, bits, 8);
        }
        return finish(nullptr, 0);
    }

    uint64_t writeBytes(unsigned kind, const char *bytes, size_t length) {
        header.clear();
        countHeader(kind, length);
        return finish(bytes, length);
    }

    // Text with bytes above 0x7f goes out as UTF-16, the only form that other readers take
    // for anything but ASCII; bytes that are not UTF-8 are kept unchanged as before.
    uint64_t writeString(const std::string &text) {
        // Pure ASCII stays one byte per character under marker 0x50.
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii) {
            std::u16string units;
            try {
                units = boost::locale::conv::utf_to_utf<char16_t>(
                    text.data(), text.data() + text.size(), boost::locale::conv::stop);
            } catch (const boost::locale::conv::conversion_error &) {
                return writeBytes(0x50, text.data(), text.size());
            }
            header.clear();
            // The count is in UTF-16 units, so a character outside the Basic Multilingual Plane
            // counts two.
            countHeader(0x60, units.size());
            utf16.clear();
            for (char16_t unit : units) {
                // Each unit goes out high byte first, the order readUtf16 puts back together.
                utf16.push_back(static_cast<char>(unit >> 8));
                utf16.push_back(static_cast<char>(unit & 0xff));
            }
            return finish(utf16.data(), utf16.size());
        }
        return writeBytes(0x50, text.data(), text.size());
    }

    uint64_t writeContainer(unsigned kind, uint64_t count,
                            const std::vector<uint64_t> &references) {
        header.clear();
        countHeader(kind, count);
        // A dictionary passes 2 * count references, all keys first, then all values in the same
        // order.
        for (uint64_t reference : references) {
            appendBigEndian(header, reference, referenceSize);
        }
        return finish(nullptr, 0);
    }

    uint64_t writeObject(const boost::any &value, int depth) {
        const std::type_info &type = value.type();
        if (type == typeid(dictionary_type)) {
            const auto &dictionary = boost::any_cast<const dictionary_type &>(value);
            const size_t count = dictionary.size();
            std::vector<uint64_t> references(2 * count);
            // Values, then keys, each in descending key order: since writing order runs back to
            // front in the file, keys then values end up in ascending key order, and references
            // rise with file position.
            size_t i = count;
            for (auto entry = dictionary.rbegin(); entry != dictionary.rend(); ++entry) {
                references[count + --i] = writeObject(entry->second, depth + 1);
            }
            i = count;
            for (auto entry = dictionary.rbegin(); entry != dictionary.rend(); ++entry) {
                references[--i] = writeString(entry->first);
            }
            return writeContainer(0xD0, count, references);
        }
        if (type == typeid(array_type)) {
            const auto &array = boost::any_cast<const array_type &>(value);
            std::vector<uint64_t> references(array.size());
            // Members written last to first so they land first to last in the file with ascending
            // references.
            for (size_t i = array.size(); i-- > 0;) {
                references[i] = writeObject(array[i], depth + 1);
            }
            return writeContainer(0xA0, array.size(), references);
        }
        if (type == typeid(std::string)) {
            return writeString(boost::any_cast<const std::string &>(value));
        }
        if (type == typeid(long)) {
            return writeInteger(boost::any_cast<long>(value));
        }
        // int, short and float are accepted too and widened to the 64-bit integer or double forms.
        if (type == typeid(int)) {
            return writeInteger(boost::any_cast<int>(value));
        }
        if (type == typeid(short)) {
            return writeInteger(boost::any_cast<short>(value));
        }
        if (type == typeid(double)) {
            return writeReal(boost::any_cast<double>(value));
        }
        if (type == typeid(float)) {
            return writeReal(boost::any_cast<float>(value));
        }
        if (type == typeid(bool)) {
            // Single-byte markers: 0x08 for false, 0x09 for true.
            header.assign(1, boost::any_cast<bool>(value) ? 0x09 : 0x08);
            return finish(nullptr, 0);
        }
        if (type == typeid(Date)) {
            const double seconds = boost::any_cast<const Date &>(value).referenceSeconds();
            uint64_t bits;
            std::memcpy(&bits, &seconds, sizeof bits);
            // 0x33 marks a date: the 8-byte double from referenceSeconds, the value the reader
            // hands to setReferenceSeconds.
            header.assign(1, 0x33);
            appendBigEndian(header, bits, 8);
            return finish(nullptr, 0);
        }
        if (type == typeid(data_type)) {
            const auto &bytes = boost::any_cast<const data_type &>(value);
            return writeBytes(0x40, bytes.data(), bytes.size());
        }
        // Throws for any other held type; it is declared noreturn, so no value is needed here.
        throwCannotSerialize(value);
    }
};

std::vector<char> binaryBytes(const boost::any &value) {
    BinaryWriter writer;
    return writer.write(value);
}

} // namespace

void saveBinary(const char *path, const boost::any &value) {
    std::ofstream stream(path, std::ios::out | std::ios::binary | std::ios::trunc);
    saveBinary(stream, value);
}

void saveBinary(std::ostream &stream, const boost::any &value) {
    // The whole document is built before the first write, so an unsupported type or too deep
    // nesting writes nothing to the stream.
    const std::vector<char> bytes = binaryBytes(value);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void saveBinary(std::vector<char> &bytes, const boost::any &value) {
    // The caller's vector is replaced only once building has succeeded; a throw leaves it as it
    // was.
    std::vector<char> built = binaryBytes(value);
    bytes.swap(built);
}

} // namespace Plist

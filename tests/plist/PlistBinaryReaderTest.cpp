#include "plist/Plist.h"

#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace PlistTest;

namespace {

std::string realText(uint64_t bits) {
    double real;
    std::memcpy(&real, &bits, sizeof real);
    return describe(real);
}

const std::string outOfBounds = "error: Out of bounds getRange";

struct ObjectsCase {
    std::vector<const char *> objects; // hex, object i has reference i
    std::string expected;
};

std::string readObjects(const std::vector<const char *> &objects, unsigned size = 1) {
    BinaryDocument document;
    for (const char *object : objects) {
        document.objects.push_back(hex(object));
    }
    document.offsetSize = size;
    document.referenceSize = size;
    return readText(document.build());
}

void check(const std::vector<ObjectsCase> &cases) {
    for (const ObjectsCase &c : cases) {
        std::string objects;
        for (const char *object : c.objects) {
            objects += std::string(" [") + object + "]";
        }
        EXPECT_EQ(c.expected, readObjects(c.objects)) << objects;
    }
}

TEST(PlistBinaryReader, Scalars) {
    ZoneGuard zone("UTC");
    check({
        {{"08"}, "false"},
        {{"09"}, "true"},
        // 1, 2 and 4 bytes are unsigned, 8 bytes signed, 16 bytes their low 8 bytes.
        {{"10 ff"}, "i:255"},
        {{"11 ff ff"}, "i:65535"},
        {{"12 80 00 00 00"}, "i:2147483648"},
        {{"12 ff ff ff ff"}, "i:4294967295"},
        {{"13 ff ff ff ff ff ff ff ff"}, "i:-1"},
        {{"13 80 00 00 00 00 00 00 00"}, "i:-9223372036854775808"},
        {{"14 00 00 00 00 00 00 00 00  00 00 00 00 00 00 01 00"}, "i:256"},
        {{"14 ff ff ff ff ff ff ff ff  00 00 00 00 00 00 00 05"}, "i:5"},
        {{"11 01"}, outOfBounds},
        {{"1f 00"}, outOfBounds},
        {{"23 3f f8 00 00 00 00 00 00"}, "r:1.5"},
        {{"23 80 00 00 00 00 00 00 00"}, "r:-0"},
        // Shorter reals are the low-order bytes of a double with zero leading bytes.
        {{"22 00 00 00 00"}, "r:0"},
        {{"22 00 00 00 01"}, realText(1)},
        {{"22 3f 80 00 00"}, realText(0x3f800000)},
        {{"21 12 34"}, realText(0x1234)},
        {{"22 00 00"}, outOfBounds},
        {{"33 00 00 00 00 00 00 00 00"}, "d:2001-01-01T00:00:00Z"},
        {{"30 00 00 00 00 00 00 00 00"}, "d:2001-01-01T00:00:00Z"},
        // Dates before 1970 have no limit here.
        {{"33 c1 cd cd 65 00 00 00 00"}, "d:1969-04-24T22:13:20Z"},
        {{"33 7f f8 00 00 00 00 00 00"}, "error: Plist::Date::set() date invalid"},
        {{"33 00 00 00"}, outOfBounds},
        {{"43 01 02 03"}, "x:010203"},
        {{"40"}, "x:"},
        {{"4f 10 0f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"},
         "x:000102030405060708090a0b0c0d0e"},
        {{"45 01 02"}, outOfBounds},
        {{"53 61 62 63"}, "s:abc"},
        {{"50"}, "s:"},
        {{"52 c3 a9"}, "s:\\xc3\\xa9"},
        {{"53 61 00 62"}, "s:a\\x00b"},
        {{"5f 10 0f 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f"}, "s:abcdefghijklmno"},
        {{"5f 11 00 03 61 62 63"}, "s:abc"},
        {{"5f 13 ff ff ff ff ff ff ff ff 61"}, outOfBounds},
        {{"5f 12 7f ff ff ff 61"}, outOfBounds},
        {{"5f 10"}, outOfBounds},
        {{"5f"}, outOfBounds},
        {{"62 00 e9 20 ac"}, "s:\\xc3\\xa9\\xe2\\x82\\xac"},
        {{"62 d8 3d de 00"}, "s:\\xf0\\x9f\\x98\\x80"},
        {{"61 00 00"}, "s:\\x00"},
        {{"6f 10 02 00 41 00 42"}, "s:AB"},
        {{"61 d8 3d"}, "conversion error: Conversion failed"},
        {{"61 de 00"}, "conversion error: Conversion failed"},
        {{"62 d8 3d 00 41"}, "conversion error: Conversion failed"},
        {{"62 00 41"}, outOfBounds},
        {{"6f 12 40 00 00 00 00 41"}, outOfBounds},
    });
}

TEST(PlistBinaryReader, Markers) {
    check({
        {{"00"}, "error: Plist: null byte encountered, unsure how to parse"},
        {{"0f"}, "error: Plist: fill byte encountered, unsure how to parse"},
        {{"0c"}, std::string("error: Plist: unknown header \x0c")},
        {{"01"}, std::string("error: Plist: unknown header \x01")},
        {{"07"}, std::string("error: Plist: unknown header \x07")},
        {{"0a"}, std::string("error: Plist: unknown header \x0a")},
        {{"0e"}, std::string("error: Plist: unknown header \x0e")},
        {{"70"}, "error: This type is not supported"},
        {{"80 01"}, "error: This type is not supported"},
        {{"90"}, "error: This type is not supported"},
        {{"b0"}, "error: This type is not supported"},
        {{"c0"}, "error: This type is not supported"},
        {{"e0"}, "error: This type is not supported"},
        {{"f0"}, "error: This type is not supported"},
    });
}

TEST(PlistBinaryReader, Containers) {
    check({
        {{"a0"}, "[]"},
        {{"d0"}, "{}"},
        {{"a2 01 02", "10 01", "10 02"}, "[i:1,i:2]"},
        // The same object named twice is read twice.
        {{"a3 01 01 01", "51 78"}, "[s:x,s:x,s:x]"},
        {{"d1 01 02", "51 6b", "09"}, "{k=true}"},
        {{"d1 01 02", "61 00 6b", "09"}, "{k=true}"},
        {{"d2 01 02 03 04", "51 62", "51 61", "10 02", "10 01"}, "{a=i:1,b=i:2}"},
        // A later equal key replaces the earlier value.
        {{"d2 01 02 03 04", "51 6b", "51 6b", "10 01", "10 02"}, "{k=i:2}"},
        // The key is checked before its value is read: the null value is never reached.
        {{"d1 01 02", "10 01", "00"},
         "error: Error parsing dictionary.  Key can't be parsed as a string"},
        {{"d1 01 02", "a0", "09"},
         "error: Error parsing dictionary.  Key can't be parsed as a string"},
        // A key that cannot be read at all reports its own fault first.
        {{"d1 01 02", "00", "09"}, "error: Plist: null byte encountered, unsure how to parse"},
        {{"af 10 0f 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01", "08"},
         "[false,false,false,false,false,false,false,false,false,false,false,false,false,false,"
         "false]"},
        {{"a2 01 02", "d1 03 04", "a0", "51 6b", "a1 02"}, "[{k=[[]]},[]]"},
        {{"a1 05"}, outOfBounds},
        {{"a1 ff"}, outOfBounds},
        {{"a3 01 02"}, outOfBounds},
        {{"af 12 7f ff ff ff 01"}, outOfBounds},
        {{"df 12 40 00 00 00 01 01"}, outOfBounds},
        {{"af 13 ff ff ff ff ff ff ff ff"}, outOfBounds},
    });
}

TEST(PlistBinaryReader, LayoutVariants) {
    struct Case {
        const char *name;
        BinaryDocument document;
        std::string expected;
    };
    const std::vector<Bytes> arrayOfTwo = {hex("a2 01 02"), hex("10 01"), hex("51 78")};
    std::vector<Case> cases;
    {
        BinaryDocument d;
        d.objects = arrayOfTwo;
        d.placement = {2, 0, 1};
        cases.push_back({"objects out of reference order", d, "[i:1,s:x]"});
    }
    {
        BinaryDocument d;
        d.objects = arrayOfTwo;
        d.topObject = 2;
        cases.push_back({"top object field ignored", d, "[i:1,s:x]"});
    }
    {
        BinaryDocument d;
        d.objects = {hex("a2"), hex("d3")};
        d.referenceSize = 0;
        cases.push_back({"reference size 0 empties containers", d, "[]"});
    }
    {
        BinaryDocument d;
        d.objects = {hex("a2 00 01 00 02"), hex("10 01"), hex("51 78")};
        d.referenceSize = 2;
        d.offsetSize = 3;
        cases.push_back({"wider references and offsets", d, "[i:1,s:x]"});
    }
    {
        // Only the low four bytes of a wide reference or offset count.
        BinaryDocument d;
        d.objects = {hex("a1 ff ff ff ff 00 00 00 01"), hex("09")};
        d.referenceSize = 8;
        d.offsetSize = 8;
        cases.push_back({"eight-byte references", d, "[true]"});
    }
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, readText(c.document.build())) << c.name;
    }
}

// The buffer in which one field of a valid document was changed.
Bytes patched(Bytes bytes, size_t fromEnd, const Bytes &replacement) {
    bytes.replace(bytes.size() - fromEnd, replacement.size(), replacement);
    return bytes;
}

TEST(PlistBinaryReader, BrokenFrame) {
    BinaryDocument document;
    document.objects = {hex("a1 01"), hex("09")};
    const Bytes valid = document.build(); // 8 + 3 objects + 2 offsets + 32 = 45 bytes
    ASSERT_EQ("[true]", readText(valid));
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"39 bytes", "bplist00" + Bytes(31, '\0')},
        {"table position past the trailer", patched(valid, 8, hex("00 00 00 00 00 00 00 0e"))},
        {"table position far out", patched(valid, 8, hex("ff ff ff ff ff ff ff ff"))},
        {"offset size 0", patched(valid, 26, hex("00"))},
        {"table not a multiple of the offset size", patched(valid, 26, hex("02"))},
        {"empty table", patched(valid, 8, hex("00 00 00 00 00 00 00 0d"))},
        {"offset into the header", patched(valid, 34, hex("00"))},
        {"offset past the area", patched(valid, 33, hex("0b"))},
        {"reference past the table", patched(valid, 36, hex("02"))},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(outOfBounds, readText(c.bytes)) << c.name;
    }
    // Cutting the end off leaves a trailer made of other bytes: always an error.
    for (size_t cut = 1; cut < valid.size() - 8; ++cut) {
        const std::string text = readText(valid.substr(0, valid.size() - cut));
        EXPECT_EQ(0u, text.rfind("error: ", 0)) << "cut " << cut << ": " << text;
    }
}

TEST(PlistBinaryReader, CyclesAreRefused) {
    check({
        {{"a1 00"}, "error: Plist: reference cycle"},
        {{"a1 01", "a2 02 00", "09"}, "error: Plist: reference cycle"},
        {{"d1 01 02", "51 6b", "a1 00"}, "error: Plist: reference cycle"},
        // Unused objects keep the count of values read below the number of objects, so the
        // cycle is caught while reading, not by the pass over shared objects.
        {{"a1 01", "a1 00", "09", "09", "09", "09", "09", "09"}, "error: Plist: reference cycle"},
    });
}

// Arrays that each name the next one twice: n of them describe 2^n values in 3n bytes.
Bytes doublyShared(int levels) {
    BinaryDocument document;
    document.offsetSize = 2;
    for (int i = 0; i < levels; ++i) {
        Bytes object = hex("a2");
        object += static_cast<char>(i + 1);
        object += static_cast<char>(i + 1);
        document.objects.push_back(object);
    }
    document.objects.push_back(hex("09"));
    return document.build();
}

TEST(PlistBinaryReader, SharedReferencesHaveABudget) {
    for (int levels : {22, 40, 200}) {
        EXPECT_EQ("error: Plist: document too large", readText(doublyShared(levels)))
            << levels << " levels";
    }
    // 2^17 values lie within the budget and read.
    const Bytes bytes = doublyShared(16);
    boost::any value;
    ASSERT_NO_THROW(Plist::loadBuffer(bytes.data(), bytes.size(), value));
}

// The budget counts bytes, not only values: a small document naming one large object many
// times cannot make the reader copy it without bound, while shared values whose copies fit
// (a million references to one integer) read.
TEST(PlistBinaryReader, TheBudgetCountsBytes) {
    const std::string tooLarge = "error: Plist: document too large";
    // 101 KB describing 100 MB, and 1.1 MB describing 100 GB.
    EXPECT_EQ(tooLarge, readText(sharedArray(100000, dataObject(1000))));
    EXPECT_EQ(tooLarge, readText(sharedArray(999999, dataObject(100000))));
    // 1,000 copies of 10 KB and 10,000 copies of 1,000 bytes are 10 MB: within 64 MB.
    for (const auto &fits : {std::make_pair(1000, 10000), std::make_pair(10000, 1000)}) {
        const Bytes bytes = sharedArray(fits.first, dataObject(fits.second));
        boost::any value;
        ASSERT_NO_THROW(Plist::loadBuffer(bytes.data(), bytes.size(), value)) << fits.first;
        const auto &array = boost::any_cast<const Plist::array_type &>(value);
        ASSERT_EQ(size_t(fits.first), array.size());
        EXPECT_EQ(size_t(fits.second),
                  boost::any_cast<const Plist::data_type &>(array.back()).size());
    }
    // A million references to one integer, as plistlib writes [0] * 1000000.
    const Bytes zeros = sharedArray(1000000, hex("10 00"));
    boost::any value;
    ASSERT_NO_THROW(Plist::loadBuffer(zeros.data(), zeros.size(), value));
    const auto &array = boost::any_cast<const Plist::array_type &>(value);
    ASSERT_EQ(1000000u, array.size());
    EXPECT_EQ(0L, boost::any_cast<long>(array[999999]));
}

TEST(PlistBinaryReader, NestingIsLimited) {
    EXPECT_EQ(0u, readText(nestedArrays(512).build()).find("[[[[")) << "512 levels must read";
    EXPECT_EQ("error: Plist: nesting too deep", readText(nestedArrays(513).build()));
    EXPECT_EQ("error: Plist: nesting too deep", readText(nestedArrays(100000).build()));

    // A deep part first reached near the root and later again from deeper down.
    for (int detour : {10, 20}) {
        BinaryDocument document = nestedArrays(500);
        const uint32_t first = static_cast<uint32_t>(document.objects.size());
        Bytes root = hex("a2");
        appendBigEndian(root, 1, 4);
        appendBigEndian(root, first, 4);
        for (int i = 0; i < detour; ++i) {
            Bytes object = hex("a1");
            appendBigEndian(object, i + 1 < detour ? first + i + 1 : 1, 4);
            document.objects.push_back(object);
        }
        document.objects[0] = root;
        // Through the detour: root, detour arrays, then 499 arrays of the chain.
        const bool tooDeep = 1 + detour + 499 > 512;
        const std::string text = readText(document.build());
        EXPECT_EQ(tooDeep, text == "error: Plist: nesting too deep")
            << detour << ": " << text.substr(0, 40);
    }
}

} // namespace

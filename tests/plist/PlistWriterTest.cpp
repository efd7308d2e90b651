/*
 * Tests the binary and XML writers, mostly by writing a value tree and comparing the result with
 * expected hex or text. binary and xml wrap saveBinary and saveXml into strings. objectArea and
 * trailerByte cut the object area and trailer fields out of a binary document, and element
 * isolates the line a scalar root is written on. Further tests check three failures that must come
 * before any output: unknown types, control characters in XML and over-deep nesting. Others check
 * that both forms read back through readText to the same tree, and that plistlib reads what is
 * written when Python is available.
 */
#include "plist/Plist.h"

#include "PlistPeerSupport.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace PlistTest;

namespace {

// Writes into a fresh vector and copies it into a string, so the result compares directly with
// hex() output and can be fed to readText.
Bytes binary(const boost::any &value) {
    std::vector<char> bytes;
    Plist::saveBinary(bytes, value);
    return Bytes(bytes.begin(), bytes.end());
}

std::string xml(const boost::any &value) {
    std::vector<char> bytes;
    Plist::saveXml(bytes, value);
    return std::string(bytes.begin(), bytes.end());
}

// The object area of a document, in hex.
std::string objectArea(const Bytes &document) {
    // The last eight trailer bytes hold the offset table's position, read big-endian; the object
    // area runs from just after the eight-byte header up to there.
    uint64_t tablePosition = 0;
    for (size_t i = document.size() - 8; i < document.size(); ++i) {
        tablePosition = tablePosition << 8 | static_cast<unsigned char>(document[i]);
    }
    std::string out;
    for (size_t i = 8; i < tablePosition; ++i) {
        char buffer[4];
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(document[i]));
        out += buffer;
    }
    return out;
}

TEST(PlistBinaryWriter, WholeDocuments) {
    Plist::dictionary_type two;
    two["b"] = 2L;
    two["a"] = 1L;
    // Worked: after the 8-byte header the five objects take 5+2+2+2+2 bytes, so the offset table
    // starts at 21, 0x15, the last trailer field. Keys come out a before b although b was inserted
    // first.
    EXPECT_EQ(hex("62706c6973743030"   // bplist00
                  "d2 01 02 03 04"     // the dictionary: key references, then values
                  "51 61  51 62"       // keys a and b
                  "10 01  10 02"       // values 1 and 2
                  "08 0d 0f 11 13"     // offsets
                  "000000000000 01 01" // offset size, reference size
                  "0000000000000005 0000000000000000 0000000000000015"),
              binary(two));
    // An empty container is one marker byte at offset 8, so the offset table starts at 9.
    EXPECT_EQ(hex("62706c6973743030 a0 08 000000000000 01 01"
                  "0000000000000001 0000000000000000 0000000000000009"),
              binary(Plist::array_type()));
    EXPECT_EQ(hex("62706c6973743030 d0 08 000000000000 01 01"
                  "0000000000000001 0000000000000000 0000000000000009"),
              binary(Plist::dictionary_type()));
}

TEST(PlistBinaryWriter, Objects) {
    Plist::Date date;
    date.setReferenceSeconds(1.0);
    // Each case gives only the expected object area, leaving the offset table and trailer out.
    // Integers take the smallest of 1, 2, 4 or 8 bytes: 255 fits in one, 256 needs two and 2^32
    // needs eight, while the negative cases take eight.
    struct Case {
        const char *name;
        boost::any value;
        std::string area;
    } cases[] = {
        {"0", 0L, "1000"},
        {"255", 255L, "10ff"},
        {"256", 256L, "110100"},
        {"65536", 65536L, "1200010000"},
        {"2^31", 2147483648L, "1280000000"},
        {"2^32", 4294967296L, "130000000100000000"},
        {"-1", -1L, "13ffffffffffffffff"},
        {"int -2", -2, "13fffffffffffffffe"},
        {"short 300", short(300), "11012c"},
        {"0.0", 0.0, "2200000000"},
        {"-0.0", -0.0, "238000000000000000"},
        {"1.5", 1.5, "233ff8000000000000"},
        // Only +0.0 is short: other readers take a 4-byte real for single precision.
        {"smallest double", 5e-324, "230000000000000001"},
        {"denormal 2.12e-314", 2.12e-314, "2300000000ffc25c9a"},
        {"float 1.5", 1.5f, "233ff8000000000000"},
        {"true", true, "09"},
        {"false", false, "08"},
        {"date", date, "333ff0000000000000"},
        {"empty string", std::string(), "50"},
        {"14-byte string", std::string("abcdefghijklmn"), "5e6162636465666768696a6b6c6d6e"},
        {"15-byte string", std::string("abcdefghijklmno"), "5f100f6162636465666768696a6b6c6d6e6f"},
        // Other readers take only ASCII in the one-byte form: the rest goes out as UTF-16.
        {"ASCII with NUL", std::string("a\0", 2), "526100"},
        {"UTF-8 as UTF-16", std::string("\xc3\xa9\xf0\x9f\x98\x80"), "6300e9d83dde00"},
        {"not UTF-8: bytes unchanged", std::string("\xff\xc3", 2), "52ffc3"},
        {"data", Plist::data_type{1, 2}, "420102"},
        {"15 data bytes", Plist::data_type(15, 7), "4f100f070707070707070707070707070707"},
        {"array in element order", Plist::array_type{1L, true},
         "a2010210010"
         "9"},
    };
    // A string or data of 14 bytes keeps its length in the marker's low nibble; 15 bytes put 0xf
    // there, followed by an integer object holding the length.
    for (const Case &c : cases) {
        EXPECT_EQ(c.area, objectArea(binary(c.value))) << c.name;
    }
    // The 4-byte form of 2^31 has its top bit set, so this checks that it reads back as a positive
    // number.
    EXPECT_EQ("i:2147483648", readText(binary(2147483648L)));
}

TEST(PlistBinaryWriter, ObjectOrderOfNestedContainers) {
    // Values are written before keys, members before their container, so the deeper value
    // takes the higher references.
    Plist::dictionary_type inner;
    inner["x"] = true;
    Plist::dictionary_type outer;
    outer["a"] = inner;
    outer["b"] = Plist::array_type{false};
    const std::string area = objectArea(binary(outer));
    std::string spaced;
    // Splits the hex into byte pairs joined by blanks, so the expected area can be read byte by
    // byte.
    for (size_t i = 0; i < area.size(); i += 2) {
        spaced += (i ? " " : "") + area.substr(i, 2);
    }
    // In the expected area the outer dictionary's value references 03 and 06 lead to the d1 inner
    // dictionary and the a1 array; false, inside the array, takes the highest reference, 07.
    EXPECT_EQ("d2 01 02 03 06 51 61 51 62 d1 04 05 51 78 09 a1 07 08", spaced);
}

// Reads one byte of the 32-byte trailer: index 6 is the offset size and index 7 the reference
// size.
unsigned trailerByte(const Bytes &document, size_t index) {
    return static_cast<unsigned char>(document[document.size() - 32 + index]);
}

TEST(PlistBinaryWriter, ReferenceAndOffsetSizes) {
    Plist::array_type many(255, 0L);
    // 255 members plus the array make 256 objects, references 0 to 255, which one byte still
    // holds; one more member needs two.
    EXPECT_EQ(1u, trailerByte(binary(many), 7)) << "256 objects";
    many.push_back(0L);
    EXPECT_EQ(2u, trailerByte(binary(many), 7)) << "257 objects";
    Plist::array_type huge(65536, 0L);
    const Bytes hugeDocument = binary(huge);
    // 65,536 members plus the array make 65,537 objects, one more than two bytes can number, so
    // three-byte references are written.
    EXPECT_EQ(3u, trailerByte(hugeDocument, 7)) << "65,537 objects: not rounded up to 4";
    EXPECT_EQ(3u, trailerByte(hugeDocument, 6));
    boost::any back;
    // The three-byte document must still read back with every member.
    Plist::loadBuffer(hugeDocument.data(), hugeDocument.size(), back);
    EXPECT_EQ(65536u, boost::any_cast<const Plist::array_type &>(back).size());

    // 255 bytes of objects, but the last object starts at position 261.
    const Plist::array_type edge{std::string(247, 'x'), 0L};
    const Bytes edgeDocument = binary(edge);
    EXPECT_EQ(2u, trailerByte(edgeDocument, 6));
    EXPECT_EQ(describe(edge), readText(edgeDocument));
}

TEST(PlistXmlWriter, WholeDocument) {
    Plist::dictionary_type dictionary;
    dictionary["b"] = Plist::array_type{true, std::string("x<&>")};
    dictionary["a"] = 1L;
    dictionary["c"] = Plist::data_type{'h', 'i'};
    // Keys appear as a, b, c although they were inserted b, a, c. Each level is indented one more
    // tab, special characters in strings are escaped, and data is written in base64.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "\t<dict>\n"
              "\t\t<key>a</key>\n"
              "\t\t<integer>1</integer>\n"
              "\t\t<key>b</key>\n"
              "\t\t<array>\n"
              "\t\t\t<true />\n"
              "\t\t\t<string>x&lt;&amp;&gt;</string>\n"
              "\t\t</array>\n"
              "\t\t<key>c</key>\n"
              "\t\t<data>aGk=</data>\n"
              "\t</dict>\n"
              "</plist>\n",
              xml(dictionary));
}

// The element line of a scalar root.
std::string element(const boost::any &value) {
    const std::string text = xml(value);
    // 23 is the length of the opening plist tag plus its newline and one tab, so start lands on
    // the root element.
    const size_t start = text.find("<plist version=\"1.0\">\n\t") + 23;
    return text.substr(start, text.rfind("\n</plist>") - start);
}

TEST(PlistXmlWriter, Scalars) {
    Plist::Date date;
    date.setReferenceSeconds(0);
    // Integers of every width come out as <integer>, and reals keep six significant digits, so
    // 3.14159265 becomes 3.14159 and 123456.7 becomes 123457. 54 zero bytes encode to exactly 72
    // base64 characters, one full line; 55 and 56 bytes put a padded last group on the next line.
    struct Case {
        const char *name;
        boost::any value;
        std::string element;
    } cases[] = {
        {"integer", -42L, "<integer>-42</integer>"},
        {"int", 7, "<integer>7</integer>"},
        {"short", short(-3), "<integer>-3</integer>"},
        {"largest", 9223372036854775807L, "<integer>9223372036854775807</integer>"},
        {"0.1", 0.1, "<real>0.1</real>"},
        {"2.0", 2.0, "<real>2</real>"},
        {"pi", 3.14159265, "<real>3.14159</real>"},
        {"1e20", 1e20, "<real>1e+20</real>"},
        {"million", 1000000.0, "<real>1e+06</real>"},
        {"123456.7", 123456.7, "<real>123457</real>"},
        {"small", 0.00001, "<real>1e-05</real>"},
        {"-0.0", -0.0, "<real>-0</real>"},
        {"float", 0.5f, "<real>0.5</real>"},
        {"false", false, "<false />"},
        {"date", date, "<date>2001-01-01T00:00:00Z</date>"},
        {"text cut at NUL", std::string("ab\0cd", 5), "<string>ab</string>"},
        {"empty data", Plist::data_type(), "<data></data>"},
        {"empty string", std::string(), "<string></string>"},
        {"54 bytes", Plist::data_type(54, 0), "<data>" + std::string(72, 'A') + "\n</data>"},
        {"55 bytes", Plist::data_type(55, 0), "<data>" + std::string(72, 'A') + "\nAA==</data>"},
        {"56 bytes", Plist::data_type(56, 0), "<data>" + std::string(72, 'A') + "\nAAA=</data>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.element, element(c.value)) << c.name;
    }
}

TEST(PlistXmlWriter, RealsAsAStandardStreamPrintsThem) {
    const double reals[] = {0.1,     1.0 / 3,  -2.5e-7, 6.02214076e23, 1e16,     123456.0,
                            1234567, 99999.95, 1e-320,  HUGE_VAL,      -HUGE_VAL};
    // Each real is compared with a default std::ostringstream, infinities and a denormal included.
    for (double real : reals) {
        std::ostringstream stream;
        stream << real;
        EXPECT_EQ("<real>" + stream.str() + "</real>", element(real)) << real;
    }
}

TEST(PlistWriters, UnknownTypesFailBeforeAnyOutput) {
    struct Case {
        const char *name;
        boost::any value;
        std::string message;
    } cases[] = {
        {"unsigned int", 1u,
         std::string("Plist Error: Can't serialize type ") + typeid(unsigned).name()},
        {"empty value", boost::any(),
         std::string("Plist Error: Can't serialize type ") + typeid(void).name()},
        {"inside an array", Plist::array_type{1L, boost::any()},
         std::string("Plist Error: Can't serialize type ") + typeid(void).name()},
        {"inside a dictionary", Plist::dictionary_type{{"k", 'c'}},
         std::string("Plist Error: Can't serialize type ") + typeid(char).name()},
    };
    const std::string folder = scratchFolder("writers");
    for (const Case &c : cases) {
        for (int form = 0; form < 2; ++form) {
            // Each sink starts out holding "old", so any byte written before the failure would
            // show.
            std::vector<char> bytes{'o', 'l', 'd'};
            std::ostringstream stream;
            stream << "old";
            const std::string path = folder + "/out";
            std::ofstream(path) << "old";
            try {
                if (form == 0) {
                    Plist::saveBinary(bytes, c.value);
                } else {
                    Plist::saveXml(bytes, c.value);
                }
                ADD_FAILURE() << c.name << " written";
            } catch (const Plist::Error &error) {
                // The expected message is built from the same typeid(...).name() the writer
                // reports; an empty boost::any carries typeid(void).
                EXPECT_EQ(c.message, error.what()) << c.name;
            }
            EXPECT_THROW(form == 0 ? Plist::saveBinary(stream, c.value)
                                   : Plist::saveXml(stream, c.value),
                         Plist::Error);
            EXPECT_THROW(form == 0 ? Plist::saveBinary(path.c_str(), c.value)
                                   : Plist::saveXml(path.c_str(), c.value),
                         Plist::Error);
            EXPECT_EQ("old", std::string(bytes.begin(), bytes.end())) << c.name;
            EXPECT_EQ("old", stream.str()) << c.name;
            EXPECT_EQ("", readWhole(path)) << c.name << ": the file is opened, then left empty";
        }
    }
}

TEST(PlistWriters, NestingIsLimitedLikeTheReaders) {
    boost::any deep = true;
    // 512 arrays around true is the deepest tree both writers accept and both readers take back;
    // one more level below makes both writers throw.
    for (int i = 0; i < 512; ++i) {
        deep = Plist::array_type{deep};
    }
    EXPECT_EQ(describe(deep), readText(binary(deep)));
    EXPECT_EQ(describe(deep), readText(xml(deep)));
    deep = Plist::array_type{deep};
    std::vector<char> bytes;
    EXPECT_THROW(Plist::saveBinary(bytes, deep), Plist::Error);
    EXPECT_THROW(Plist::saveXml(bytes, deep), Plist::Error);
}

boost::any everyType() {
    Plist::Date date;
    date.setIsoText("2021-03-04T05:06:07Z");
    Plist::dictionary_type inner;
    // The inner dictionary covers an empty key, an empty array, and keys and text in UTF-8 beyond
    // ASCII.
    inner[""] = std::string();
    inner["z"] = Plist::array_type();
    inner["\xc3\xa9t\xc3\xa9"] = std::string("\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");
    Plist::dictionary_type root;
    root["string"] = std::string("text & <tags>");
    root["long"] = -1234567890123L;
    root["int"] = 42;
    root["short"] = short(-7);
    root["real"] = 0.5;
    root["float"] = 0.25f;
    root["zero"] = 0.0;
    root["true"] = true;
    root["false"] = false;
    root["date"] = date;
    root["data"] = Plist::data_type(100, '\x7f');
    root["array"] = Plist::array_type{1L, inner, Plist::array_type{std::string("x")}};
    root["dict"] = inner;
    return root;
}

TEST(PlistWriters, RoundTripInBothForms) {
    ZoneGuard zone("UTC");
    const boost::any value = everyType();
    // int, short and float come back as long and double.
    std::string data;
    // 100 data bytes of 0x7f, each described as "7f".
    for (int i = 0; i < 100; ++i) {
        data += "7f";
    }
    // describe lists keys in dictionary order and escapes bytes above 0x7e as \xNN, so the UTF-8
    // text appears byte by byte.
    const std::string inner = "{=s:,z=[],\\xc3\\xa9t\\xc3\\xa9=s:\\xe6\\x97\\xa5\\xe6\\x9c\\xac "
                              "\\xf0\\x9f\\x98\\x80}";
    // int, short and float come back as long and double.
    const std::string expected = "{array=[i:1," + inner + ",[s:x]],data=x:" + data +
                                 ",date=d:2021-03-04T05:06:07Z,dict=" + inner +
                                 ",false=false,float=r:0.25,int=i:42,long=i:-1234567890123,"
                                 "real=r:0.5,short=i:-7,string=s:text & <tags>,true=true,zero=r:0}";
    // Both forms must read back to this one text, so neither writer may drop, reorder or retype a
    // value beyond the widening noted above.
    EXPECT_EQ(expected, readText(binary(value)));
    EXPECT_EQ(expected, readText(xml(value)));

    // The path and stream forms give the same bytes as the vector forms.
    const std::string folder = scratchFolder("roundtrip");
    Plist::saveBinary((folder + "/b").c_str(), value);
    Plist::saveXml((folder + "/x").c_str(), value);
    // The file forms must produce byte for byte what the vector forms return.
    EXPECT_EQ(binary(value), readWhole(folder + "/b"));
    EXPECT_EQ(xml(value), readWhole(folder + "/x"));
    std::ostringstream binaryStream, xmlStream;
    Plist::saveBinary(binaryStream, value);
    Plist::saveXml(xmlStream, value);
    EXPECT_EQ(binary(value), binaryStream.str());
    EXPECT_EQ(xml(value), xmlStream.str());
}

// Texts, dates and reals that a writer once changed or wrote so that they did not read back.
TEST(PlistWriters, WhatIsWrittenReadsBack) {
    // Tokyo is ahead of UTC, so a date written or read as local time would shift.
    ZoneGuard zone("Asia/Tokyo");
    auto dateAt = [](const char *text) {
        Plist::Date date;
        date.setIsoText(text);
        return date;
    };
    const struct {
        const char *name;
        boost::any value;
        std::string expected;
    } cases[] = {
        {"carriage return", std::string("a\rb\r\nc\n"), "s:a\\x0db\\x0d\\x0ac\\x0a"},
        {"blanks only", std::string("  "), "s:  "},
        {"tab and line feed", std::string("\t\n"), "s:\\x09\\x0a"},
        {"1960", dateAt("1960-05-01T00:00:00Z"), "d:1960-05-01T00:00:00Z"},
        {"year 20213", dateAt("20213-11-30T00:00:00Z"), "d:20213-11-30T00:00:00Z"},
        {"leap day of year -4800", dateAt("-4800-02-29T12:00:00Z"), "d:-4800-02-29T12:00:00Z"},
        {"denormal", 2.12e-314, "r:2.1199999999431898e-314"},
    };
    for (const auto &c : cases) {
        Plist::dictionary_type dictionary;
        // Every value sits under a key holding a carriage return and a trailing blank, so keys get
        // the same checks as the values.
        dictionary["k\r "] = c.value;
        const std::string expected = "{k\\x0d =" + c.expected + "}";
        EXPECT_EQ(expected, readText(binary(dictionary))) << c.name;
        if (c.value.type() != typeid(double)) { // XML reals keep six digits
            EXPECT_EQ(expected, readText(xml(dictionary))) << c.name;
        }
    }
    // A carriage return goes into XML as the reference &#13;, which an XML reader keeps, whereas a
    // literal one would be normalized to a line feed.
    EXPECT_NE(std::string::npos, xml(std::string("a\rb")).find("<string>a&#13;b</string>"));
}

// XML 1.0 cannot hold the other control characters at all, not even as references, so the
// XML writer refuses them, in keys and strings at any depth, before writing anything.
TEST(PlistXmlWriter, ControlCharactersFailTheWrite) {
    // Starting at 1 leaves NUL out; tab, line feed and carriage return are skipped because XML can
    // hold them.
    for (unsigned char c = 1; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        char message[80];
        std::snprintf(message, sizeof message,
                      "Plist Error: Can't serialize control character 0x%02x in XML", c);
        Plist::dictionary_type inKey;
        inKey[std::string("k") + static_cast<char>(c)] = true;
        // The character is tried alone in a root string, inside a string within an array, and
        // inside a dictionary key.
        const boost::any values[] = {std::string(1, static_cast<char>(c)),
                                     Plist::array_type{1L, std::string("x") + static_cast<char>(c)},
                                     inKey};
        for (const boost::any &value : values) {
            // The vector starts as "kept" to show that nothing was written before the error.
            std::vector<char> bytes{'k', 'e', 'p', 't'};
            try {
                Plist::saveXml(bytes, value);
                ADD_FAILURE() << "control character " << int(c) << " written";
            } catch (const Plist::Error &error) {
                EXPECT_STREQ(message, error.what());
            }
            EXPECT_EQ("kept", std::string(bytes.begin(), bytes.end()));
            // The binary form holds any byte.
            EXPECT_EQ(0u, readText(binary(value)).find_first_not_of("error")) << int(c);
        }
    }
}

// plistlib reads what the writers write: carriage returns in XML, and denormal reals in the
// binary form (a 4-byte real is single precision to it).
TEST(PlistPeers, PlistlibReadsCarriageReturnsAndDenormals) {
    if (!havePython()) {
        GTEST_SKIP() << "python3 with plistlib not available";
    }
    const std::string folder = scratchFolder("cr-denormal");
    // The array holds a text with carriage returns, two denormals and both signed zeros; only the
    // text goes into the XML file.
    const boost::any value =
        Plist::array_type{std::string("a\rb\r\n"), 2.12e-314, 5e-324, 0.0, -0.0};
    Plist::saveXml((folder + "/v.xml").c_str(), Plist::array_type{std::string("a\rb\r\n")});
    Plist::saveBinary((folder + "/v.bin").c_str(), value);
    // Each assert raises on a mismatch, and copysign tells +0.0 from -0.0, which compare equal.
    EXPECT_TRUE(runPython(folder, R"(
import math, plistlib, sys
with open(sys.argv[1] + '/v.xml', 'rb') as f:
    assert plistlib.load(f) == ['a\rb\r\n'], 'xml'
with open(sys.argv[1] + '/v.bin', 'rb') as f:
    v = plistlib.load(f)
assert v[0] == 'a\rb\r\n' and v[1] == 2.12e-314 and v[2] == 5e-324, v
assert v[3] == 0.0 and math.copysign(1, v[3]) == 1 and math.copysign(1, v[4]) == -1, v
)",
                          "'" + folder + "'"));
}

} // namespace

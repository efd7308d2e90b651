#include "plist/Plist.h"

#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

using namespace PlistTest;

namespace {

// The body goes inside <plist>; a full document is used as it is when it starts with '<?'
// or with "!".
std::string inPlist(const std::string &body) {
    if (body.rfind("<?", 0) == 0) {
        return body;
    }
    if (!body.empty() && body[0] == '!') {
        return body.substr(1);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>\n";
}

struct XmlCase {
    const char *body;
    std::string expected;
};

void check(const std::vector<XmlCase> &cases) {
    for (const XmlCase &c : cases) {
        EXPECT_EQ(c.expected, readText(inPlist(c.body))) << c.body;
    }
}

TEST(PlistXmlReader, RootAndStructure) {
    check({
        {"<dict><key>b</key><integer>2</integer><key>a</key><string>x</string></dict>",
         "{a=s:x,b=i:2}"},
        // Only the first value counts; the broken second one is never read.
        {"<string>first</string><bogus/>", "s:first"},
        {"", "error: Plist: XML unknown node type "},
        {"!<other><string>x</string></other>", "error: Plist: XML unknown node type "},
        {"!<plist/>", "error: Plist: XML unknown node type "},
        {"<String>x</String>", "error: Plist: XML unknown node type String"},
        {"<dict/>", "{}"},
        {"<array/>", "[]"},
        {"<array><true/><false/><array><integer>1</integer></array><dict/></array>",
         "[true,false,[i:1],{}]"},
        // A key that occurs twice keeps its second value; keys come back in byte order.
        {"<dict><key>k</key><integer>1</integer><key>B</key><true/><key>k</key><integer>2</integer>"
         "</dict>",
         "{B=true,k=i:2}"},
        {"<dict><key/><integer>1</integer></dict>", "{=i:1}"},
        {"<dict><key>a</key></dict>",
         "error: Plist: XML dictionary value expected for key abut not found"},
        {"<dict><key>a</key><key>b</key><true/></dict>",
         "error: Plist: XML dictionary value expected for key abut found another key node"},
        {"<dict><string>a</string><true/></dict>",
         "error: Plist: XML dictionary key expected but not found"},
        // Comments leave no node; character data between entries is a nameless node.
        {"<dict><!-- note --><key>a</key><!-- x --><true/></dict>", "{a=true}"},
        {"<dict>stray<key>a</key><true/></dict>",
         "error: Plist: XML dictionary key expected but not found"},
        {"<array>stray</array>", "error: Plist: XML unknown node type "},
        {"<array><true/>stray</array>", "error: Plist: XML unknown node type "},
        {"<dict><key>a</key><true/>stray</dict>",
         "error: Plist: XML dictionary key expected but not found"},
        {"!<plist>junk<true/></plist>", "error: Plist: XML unknown node type "},
        {"<array><![CDATA[x]]></array>", "error: Plist: XML unknown node type "},
        {"<array><true/></dict>", "error: Plist: XML parsed with error Start-end tags mismatch"},
        {"!  ", "error: Plist: XML parsed with error No document element found"},
    });
}

TEST(PlistXmlReader, Scalars) {
    ZoneGuard zone("UTC");
    check({
        {"<string> a\n\tb </string>", "s: a\\x0a\\x09b "},
        {"<string>a&amp;b&lt;&#x263a;</string>", "s:a&b<\\xe2\\x98\\xba"},
        {"<string><![CDATA[<b>&amp;</b>]]></string>", "s:<b>&amp;</b>"},
        {"<string>a\r\nb</string>", "s:a\\x0ab"},
        {"<string/>", "s:"},
        // Only the first child counts.
        {"<string>a<![CDATA[b]]></string>", "s:a"},
        {"<string><b/>text</string>", "s:"},
        {"<integer>12abc</integer>", "i:12"},
        {"<integer></integer>", "i:0"},
        {"<integer> -42</integer>", "i:-42"},
        {"<integer>+7</integer>", "i:7"},
        {"<integer>0x10</integer>", "i:0"},
        {"<integer>99999999999999999999</integer>", "i:9223372036854775807"},
        {"<integer>-99999999999999999999</integer>", "i:-9223372036854775808"},
        {"<real>1.5</real>", "r:1.5"},
        {"<real>-2.5e3x</real>", "r:-2500"},
        {"<real>0x1p4</real>", "r:16"},
        {"<real>inf</real>", "r:inf"},
        {"<real>abc</real>", "r:0"},
        {"<real/>", "r:0"},
        {"<true>no</true>", "true"},
        {"<false>yes</false>", "false"},
        {"<date>2001-01-01T00:00:00Z</date>", "d:2001-01-01T00:00:00Z"},
        {"<date>1969-12-31T23:59:58Z</date>", "d:1969-12-31T23:59:58Z"},
        {"<date>20213-11-30T00:00:00Z</date>", "d:20213-11-30T00:00:00Z"},
        {"<array><true/><date>bad</date></array>", "error: Plist::Date::set() date invalid"},
        {"<date></date>", "error: Plist::Date::set() date invalid"},
    });
}

// The text of a string or key is kept exactly, blanks included, while the whitespace that lays
// the document out is not content. The text of an element whose first child is an element is
// empty, whatever that element holds.
TEST(PlistXmlReader, TextIsExactlyTheFirstChildsText) {
    check({
        {"<string>  </string>", "s:  "},
        {"<string>\n</string>", "s:\\x0a"},
        {"<string><![CDATA[  ]]></string>", "s:  "},
        {"<dict><key> </key><integer>1</integer><key></key><integer>2</integer></dict>",
         "{=i:2, =i:1}"},
        {"<dict>\n\t<key>a</key>\n\t<string> </string>\n</dict>", "{a=s: }"},
        {"<array>\n\t</array>", "[]"},
        {"<dict> </dict>", "{}"},
        {"\n<array> <true/> <string>\t</string>\n</array>\n", "[true,s:\\x09]"},
        {"<integer> </integer>", "i:0"},
        {"<data> </data>", "x:"},
        {"<string><x>abc</x></string>", "s:"},
        {"<string><x>abc</x>def</string>", "s:"},
        {"<integer><b>5</b></integer>", "i:0"},
        {"<real><b>1.5</b></real>", "r:0"},
        {"<data><b>QUJD</b></data>", "x:"},
        {"<dict><key><b>k</b></key><true/></dict>", "{=true}"},
        {"<date><b>2001-01-01T00:00:00Z</b></date>", "error: Plist::Date::set() date invalid"},
    });
}

// A date element gives the instant that the binary form gives for the same date, in every
// zone: before 1970, near the epoch in a zone ahead of UTC, and where a zone changed its
// standard offset.
TEST(PlistXmlReader, DatesReadAsTheBinaryFormReadsThem) {
    const struct {
        const char *text;
        double referenceSeconds;
    } dates[] = {
        {"1960-05-01T00:00:00Z", -305164800.0 - 978307200.0},
        {"1970-01-01T08:59:58Z", 32398.0 - 978307200.0},
        {"2011-03-26T22:30:00Z", 1301178600.0 - 978307200.0},
        {"2011-03-27T01:30:00Z", 1301189400.0 - 978307200.0},
        {"2011-12-29T23:30:00Z", 1325201400.0 - 978307200.0},
        {"2011-12-30T10:00:00Z", 1325239200.0 - 978307200.0},
    };
    std::string xml = "<array>";
    BinaryDocument binary;
    binary.objects.push_back(hex("a6 01 02 03 04 05 06"));
    std::string expected = "[";
    for (const auto &date : dates) {
        xml += std::string("<date>") + date.text + "</date>";
        Bytes object = hex("33");
        uint64_t bits;
        std::memcpy(&bits, &date.referenceSeconds, sizeof bits);
        appendBigEndian(object, bits, 8);
        binary.objects.push_back(object);
        expected += std::string(expected.size() > 1 ? "," : "") + "d:" + date.text;
    }
    expected += "]";
    xml += "</array>";
    for (const char *zone : {"UTC", "Asia/Tokyo", "Europe/Moscow", "Pacific/Apia"}) {
        ZoneGuard guard(zone);
        EXPECT_EQ(expected, readText(binary.build())) << zone;
        EXPECT_EQ(expected, readText(inPlist(xml))) << zone;
    }
}

TEST(PlistXmlReader, Base64IsLenient) {
    check({
        {"<data>QUJD</data>", "x:414243"},
        {"<data>QQ==</data>", "x:41"},
        {"<data>QUI=</data>", "x:4142"},
        // Line breaks, blanks and foreign punctuation are skipped wherever they stand.
        {"<data>\n\tQU\nJD\r\n Q-U_J D</data>", "x:414243414243"},
        // The first '=' ends the text.
        {"<data>QQ==QUJD</data>", "x:41"},
        {"<data>=QUJD</data>", "x:"},
        {"<data>Q=UJD</data>", "x:"},
        // An unfinished last group without padding is dropped.
        {"<data>QUJDQUI</data>", "x:414243"},
        {"<data>QUJDQ</data>", "x:414243"},
        {"<data>!!!</data>", "x:"},
        {"<data/>", "x:"},
        {"<data>/+/+</data>", "x:ffeffe"},
    });
}

TEST(PlistXmlReader, NestingIsLimited) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += i % 2 == 0 ? "<array>" : "<dict><key>k</key>";
        }
        text += "<true/>";
        for (int i = depth; i-- > 0;) {
            text += i % 2 == 0 ? "</array>" : "</dict>";
        }
        return inPlist(text);
    };
    EXPECT_EQ(0u, readText(nested(512)).find("[{k=[{k=")) << "512 levels must read";
    EXPECT_EQ("error: Plist: nesting too deep", readText(nested(513)));
    EXPECT_EQ("error: Plist: nesting too deep", readText(nested(100000)));
}

TEST(PlistXmlReader, OtherEncodingsArriveAsUtf8) {
    // UTF-16LE with a byte-order mark: "<plist><string>é</string></plist>".
    const std::string ascii = "<plist><string>\xe9</string></plist>";
    std::string utf16 = "\xff\xfe";
    for (char c : ascii) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ("s:\\xc3\\xa9", readText(utf16));
}

TEST(PlistXmlReader, RealsIgnoreTheProcessLocale) {
    // A German locale writes "1,5". When none is installed one is built into a private folder
    // first: the C library remembers a locale it failed to find under a path, so the path is
    // only named once the locale is there.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        const std::string built = std::string(KX_BINARY_DIR) + "/test-locales";
        const std::string command = "test -f '" + built + "/de_DE.UTF-8/LC_NUMERIC' || " +
                                    "{ mkdir -p '" + built + "' && localedef -i de_DE -f UTF-8 '" +
                                    built + "/de_DE.UTF-8' >/dev/null 2>&1; }";
        const int status = std::system(command.c_str());
        setenv("LOCPATH", built.c_str(), 1);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
            unsetenv("LOCPATH");
            GTEST_SKIP() << "no German locale available (localedef exit " << status << ")";
        }
    }
    const bool comma = std::localeconv()->decimal_point[0] == ',';
    const std::string text = readText(inPlist("<real>1.5</real>"));
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    ASSERT_TRUE(comma) << "the locale did not switch to a decimal comma";
    EXPECT_EQ("r:1.5", text);
}

} // namespace

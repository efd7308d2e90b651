/*
 * Tests the text helpers: trimming, path joining, bounded formatting, UTF-8 to Shift-JIS and
 * general charset conversion, and the readers of first lines and key-value files. Most tests are
 * tables of input and expected output, each failure tagged with its case. The file readers run
 * under a fixture that writes each case to its own numbered file in a fresh temporary folder and
 * removes the folder afterwards. The Shift-JIS tests also check that the bytes do not depend on
 * the process locale, building missing locales with localedef where the system allows, and that
 * Japanese text survives a round trip.
 */
#include "util/TextUtil.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimTest, RemovesOnlyOuterWhiteSpace) {
    // Only ASCII white space counts: tab, line feed, vertical tab, form feed, carriage return and
    // space are stripped from both ends, while inner white space and multi-byte spaces are kept.
    const TrimCase cases[] = {
        {"", ""},
        {" \t \t", ""},
        {"  a b  ", "a b"},
        {"\r\n\v\fx\f\v\n\r", "x"},
        {"a\tb", "a\tb"},
        {std::string("\xc2\xa0x", 3), std::string("\xc2\xa0x", 3)}, // no-break space stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim(c.input), c.expected) << "input: [" << c.input << "]";
}

struct JoinCase {
    std::string base, second, expected;
};

TEST(JoinPathTest, AppendsWithOneSlash) {
    // No slash is added when either side already has one and none is removed when both have one,
    // so "a/" and "/b" give "a//b"; an empty side gives the other unchanged, and dot segments are
    // never resolved.
    const JoinCase cases[] = {
        {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"},          {"a/", "/b", "a//b"},
        {"", "b", "b"},    {"a", "", "a"},     {"a/.", "../b", "a/./../b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.base, c.second), c.expected) << c.base << " + " << c.second;
}

TEST(FormatTextTest, FormatsAndCutsAt511Bytes) {
    EXPECT_EQ(FormatText("KX-%d-%02d%s.dat", 0, 1, "20261212142300"), "KX-0-0120261212142300.dat");
    // Output longer than 511 bytes keeps only its first 511: 600 'x' come back as 511.
    EXPECT_EQ(FormatText("%s", std::string(600, 'x').c_str()), std::string(511, 'x'));
}

TEST(ShiftJisTest, ConvertsAnyLengthAndNeverReturnsUtf8) {
    EXPECT_EQ(ToShiftJis("plain ascii"), "plain ascii");
    // "日本" in Shift-JIS.
    EXPECT_EQ(ToShiftJis("\xe6\x97\xa5\xe6\x9c\xac"), "\x93\xfa\x96\x7b");
    // 600 two-byte characters: 1200 bytes of output, beyond the old 1023-byte ceiling.
    std::string longText;
    for (int i = 0; i < 600; ++i)
        longText += "\xe6\x97\xa5";
    // 600 characters of two bytes each must give exactly 1200 bytes, with nothing cut.
    std::string converted = ToShiftJis(longText);
    ASSERT_EQ(converted.size(), 1200u);
    EXPECT_EQ(converted.substr(0, 2), "\x93\xfa");
    // A character Shift-JIS lacks (an emoji) becomes '?', the rest converted.
    EXPECT_EQ(ToShiftJis("a\xf0\x9f\x98\x80\xe6\x97\xa5"), "a?\x93\xfa");
    // Malformed UTF-8 is dropped too rather than copied through.
    EXPECT_EQ(ToShiftJis("a\xff"
                         "b"),
              "ab");
}

// Unlike ToShiftJis, which drops bad bytes, a failed conversion here returns the whole input as
// given.
TEST(ConvertCharsetTest, UnknownCharsetOrBadInputGivesInputUnchanged) {
    EXPECT_EQ(ConvertCharset("abc", "UTF-8", "NO-SUCH-CHARSET"), "abc");
    EXPECT_EQ(ConvertCharset("a\xff", "UTF-8", "SHIFT-JIS"), "a\xff");
    EXPECT_EQ(ConvertCharset("\x93\xfa", "SHIFT-JIS", "UTF-8"), "\xe6\x97\xa5");
}

} // namespace

namespace {

// A temporary folder holding one small file per case.
class FileCases : public ::testing::Test {
protected:
    // Each test gets its own unique folder, so files from one test never show up in another.
    void SetUp() override {
        dir = boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("kxutil-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The error code keeps a failed removal from throwing during teardown.
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
    std::string Write(const std::string& content) {
        // Names run f0, f1, f2 and so on from the counter, so several cases in one test never
        // overwrite each other.
        const std::string path = (dir / ("f" + std::to_string(counter++))).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    boost::filesystem::path dir;
    int counter = 0;
};

using ReadFirstLineTest = FileCases;

TEST_F(ReadFirstLineTest, GivesTheTrimmedFirstLine) {
    // Only the first line counts: a file whose first line is empty gives "", even if later lines
    // hold text.
    const std::pair<std::string, std::string> cases[] = {
        {"hello\nworld\n", "hello"},
        {"  padded \t\r\nnext", "padded"},
        {"no newline at all", "no newline at all"},
        {"\nsecond line only", ""},
        {"", ""},
        {"inner  space kept\n", "inner  space kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadFirstLine(Write(c.first)), c.second) << "content: [" << c.first << "]";
}

TEST_F(ReadFirstLineTest, MissingOrUnreadableGivesEmptyText) {
    EXPECT_EQ(ReadFirstLine((dir / "absent").string()), "");
    // An empty path must give empty text, just as a missing file or a directory does.
    EXPECT_EQ(ReadFirstLine(dir.string()), ""); // a directory exists but holds no lines
    EXPECT_EQ(ReadFirstLine(""), "");
}

struct KeyValueCase {
    const char* name;
    std::string content;
    std::map<std::string, std::string> expected;
};

using ReadKeyValueFileTest = FileCases;

TEST_F(ReadKeyValueFileTest, SplitsAtTheFirstColonAndTheLastLineWins) {
    // "k:" plus these 509 bytes makes a line of exactly 511 bytes, the longest one that is kept
    // whole.
    const std::string v509(509, 'v');
    // Key and value are both trimmed and held in a map, so a repeated key keeps the value of its
    // last line.
    const KeyValueCase cases[] = {
        {"basic",
         "Manufacturer: ACME\n\tSerial Number : 123 \n",
         {{"Manufacturer", "ACME"}, {"Serial Number", "123"}}},
        {"last line wins", "Serial Number: 123\nSerial Number: 456\n", {{"Serial Number", "456"}}},
        {"further colons stay in the value", "a:b:c\n", {{"a", "b:c"}}},
        {"empty key", ":x\n", {{"", "x"}}},
        {"empty value", "k:\n", {{"k", ""}}},
        {"lines without colon are skipped", "Handle 0x0001\n\nk: v\n", {{"k", "v"}}},
        {"carriage returns trimmed", "k: v\r\nj: w\r\n", {{"j", "w"}, {"k", "v"}}},
        {"last line without newline", "k: v\nlast: line", {{"k", "v"}, {"last", "line"}}},
        {"empty file", "", {}},
        {"text after a NUL byte is ignored",
         std::string("ab\0:c\nkey:val\0ue\n", 18),
         {{"key", "val"}}},
        // An overlong line keeps its first 511 bytes; its tail is not read as a line of its own.
        {"overlong line cut at 511 bytes",
         "k:" + v509 + "tail: no\nnext: yes\n",
         {{"k", v509}, {"next", "yes"}}},
        {"colon beyond 511 bytes", std::string(511, 'x') + ":late\nnext: yes\n", {{"next", "yes"}}},
        {"511 bytes exactly", "k:" + v509 + "\n", {{"k", v509}}},
        {"overlong last line without newline",
         "a: 1\nk:" + v509 + "zzz",
         {{"a", "1"}, {"k", v509}}},
    };
    // Each case writes a new file, so the earlier files stay untouched.
    for (const auto& c : cases)
        EXPECT_EQ(ReadKeyValueFile(Write(c.content)), c.expected) << c.name;
}

TEST_F(ReadKeyValueFileTest, MissingOrUnreadableGivesEmptyMap) {
    EXPECT_TRUE(ReadKeyValueFile((dir / "absent").string()).empty());
    // A directory opens but yields no lines; the reader has to stop rather than retry.
    EXPECT_TRUE(ReadKeyValueFile(dir.string()).empty()); // must end, not loop
}

TEST(ShiftJisTest, LongMixedTextConvertsLikeItsPiecesOneByOne) {
    // Invalid bytes and characters without a Shift-JIS form, spread over a text far longer than
    // one converter call handles, must each be dropped or replaced alone, never taking a
    // neighbour with them.
    const std::string pieces[] = {"\xe6\x97\xa5", "a",    "\xff",         "\xf0\x9f\x98\x80",
                                  "\xe3\x81\x82", "\x80", "\xe2\x82\xac", "\xed\xa0\x80"};
    std::string text, expected;
    unsigned seed = 7;
    // 6000 pieces from a fixed seed give the same text on every run; the expected bytes are each
    // piece converted alone, so any piece that spoils its neighbour shows as a difference.
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and up of the seed choose one of the 8 pieces.
        const std::string& piece = pieces[(seed >> 16) % 8];
        text += piece;
        expected += ToShiftJis(piece);
    }
    EXPECT_EQ(ToShiftJis(text), expected);
}

} // namespace

namespace {

struct SjisCase {
    const char* what;
    std::string utf8;
    std::string sjis;
};

// Every kind of text the data files carry, with the bytes they must hold in any locale.
const SjisCase kSjisCases[] = {
    {"ASCII, backslash and tilde unchanged", "C:\\Program Files ~1", "C:\\Program Files ~1"},
    {"kanji and kana", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad",
     "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c"},
    {"half-width katakana", "\xef\xbd\xb6\xef\xbe\x80", "\xb6\xc0"},
    {"Latin accents lose their marks", "caf\xc3\xa9 na\xc3\xafve \xc5\x81\xc3\xb3" "d\xc5\xba \xc5\xbd" "enev\xc3\xa9",
     "cafe naive Lodz Zeneve"},
    {"ligatures spelt out", "\xc3\x86r\xc3\xb8 \xc5\x92uvre stra\xc3\x9f" "e", "AEro OEuvre strasse"},
    {"a combining accent is dropped", "cafe\xcc\x81", "cafe"},
    {"Latin-1 signs that Shift-JIS has are kept", "\xc3\x97\xc2\xb0\xc2\xa7", "\x81\x7e\x81\x8b\x81\x98"},
    {"quotes kept, dashes and symbols in ASCII",
     "\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x93 \xe2\x80\x94 \xe2\x82\xac \xe2\x84\xa2 \xc2\xa9 \xc2\xab\xc2\xbb",
     "\x81\x67q\x81\x68 - -- EUR (TM) (C) <<>>"},
    {"no-break space", "a\xc2\xa0" "b", "a b"},
    {"a kanji variant outside JIS X 0208 by its JIS form", "\xe9\xab\x99\xe6\xa9\x8b",
     "\x8d\x82\x8b\xb4"},
    {"no Shift-JIS form: '?'", "a\xf0\x9f\x98\x80" "b\xea\xb0\x80" "c\xee\x80\x80", "a?b?c?"},
    {"malformed UTF-8 is dropped", "a\xff" "b\xc0\xaf" "c\xed\xa0\x80" "d\xe6\x97" "e\x80" "f\xe6", "abcdef"},
};

// Sets the whole process locale to `name`. A locale that is not installed is built into a
// private folder when this system has its source and localedef; false when neither works.
bool SetLocale(const std::string& name, const std::string& buildDir) {
    // An installed locale needs no build.
    if (setlocale(LC_ALL, name.c_str()))
        return true;
    // The language is the name up to the first dot: "ja_JP.UTF-8" gives "ja_JP", and "C", which
    // has no dot, stays "C".
    const std::string language = name.substr(0, name.find('.'));
    // Without a locale source for the language, localedef has nothing to build from.
    if (!boost::filesystem::exists("/usr/share/i18n/locales/" + language))
        return false;
    const std::string command = "localedef -i " + language + " -f UTF-8 " + buildDir + "/" + name +
                                " >/dev/null 2>&1";
    // The shell's exit status is not checked; a build counts as done only when the locale folder
    // exists afterwards.
    if (std::system(command.c_str()) == -1 || !boost::filesystem::exists(buildDir + "/" + name))
        return false;
    // LOCPATH makes setlocale look in the private folder; it is unset again at once, so no later
    // locale lookup looks there.
    setenv("LOCPATH", buildDir.c_str(), 1);
    const bool ok = setlocale(LC_ALL, name.c_str()) != nullptr;
    unsetenv("LOCPATH");
    return ok;
}

TEST(ShiftJisTest, SameBytesWhateverTheProcessLocale) {
    const boost::filesystem::path buildDir = boost::filesystem::temp_directory_path() /
                                             boost::filesystem::unique_path("kxloc-%%%%-%%%%");
    boost::filesystem::create_directories(buildDir);
    std::vector<std::string> used;
    // C and C.UTF-8 plus two locales that may have to be built; each one that can be set runs the
    // full case table.
    for (const char* name : {"C", "C.UTF-8", "en_US.UTF-8", "ja_JP.UTF-8"}) {
        // A locale that can be neither set nor built is skipped rather than failed, so the test
        // still runs on systems without locale data.
        if (!SetLocale(name, buildDir.string())) {
            std::cout << "locale " << name << " cannot be had here; not tried\n";
            continue;
        }
        used.push_back(name);
        for (const auto& c : kSjisCases)
            EXPECT_EQ(ToShiftJis(c.utf8), c.sjis) << c.what << " in " << name;
    }
    // Puts the C locale back, the one every C program starts in, so later tests see the usual
    // locale.
    setlocale(LC_ALL, "C");
    boost::system::error_code ec;
    boost::filesystem::remove_all(buildDir, ec);
    // C and C.UTF-8 come with the C library; the others with the locales data.
    EXPECT_GE(used.size(), 2u);
}

TEST(ShiftJisTest, JapaneseTextComesBackUnchanged) {
    // Each text must come back unchanged after conversion to Shift-JIS and back, so none of its
    // characters may turn into '?' or be dropped on the way.
    const std::string texts[] = {
        "\xe3\x83\x97\xe3\x83\xac\xe3\x83\x93\xe3\x83\xa5\xe3\x83\xbc",  // プレビュー
        "\xe6\xa0\xaa\xe5\xbc\x8f\xe4\xbc\x9a\xe7\xa4\xbe \xe3\x81\x82\xe3\x82\x93 ABC",  // 株式会社 あん ABC
        "\xef\xbc\xa1\xef\xbc\x91\xe3\x80\x80\xe2\x80\xbb",  // full-width A, 1, space, ※
    };
    for (const auto& text : texts)
        EXPECT_EQ(ConvertCharset(ToShiftJis(text), "SHIFT-JIS", "UTF-8"), text) << text;
}

} // namespace

#include "util/TextUtil.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimTest, RemovesOnlyOuterWhiteSpace) {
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
    const JoinCase cases[] = {
        {"a", "b", "a/b"},   {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
        {"a/", "/b", "a//b"}, {"", "b", "b"},     {"a", "", "a"},
        {"a/.", "../b", "a/./../b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.base, c.second), c.expected) << c.base << " + " << c.second;
}

TEST(FormatTextTest, FormatsAndCutsAt511Bytes) {
    EXPECT_EQ(FormatText("KX-%d-%02d%s.dat", 0, 1, "20261212142300"), "KX-0-0120261212142300.dat");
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
    std::string converted = ToShiftJis(longText);
    ASSERT_EQ(converted.size(), 1200u);
    EXPECT_EQ(converted.substr(0, 2), "\x93\xfa");
    // A character Shift-JIS lacks (an emoji) is transliterated to '?', the rest converted.
    EXPECT_EQ(ToShiftJis("a\xf0\x9f\x98\x80\xe6\x97\xa5"), "a?\x93\xfa");
    // Malformed UTF-8 is dropped too rather than copied through.
    EXPECT_EQ(ToShiftJis("a\xff" "b"), "ab");
}

TEST(ConvertCharsetTest, UnknownCharsetOrBadInputGivesInputUnchanged) {
    EXPECT_EQ(ConvertCharset("abc", "UTF-8", "NO-SUCH-CHARSET"), "abc");
    EXPECT_EQ(ConvertCharset("a\xff", "UTF-8", "SHIFT-JIS"), "a\xff");
    EXPECT_EQ(ConvertCharset("\x93\xfa", "SHIFT-JIS", "UTF-8"), "\xe6\x97\xa5");
}

} // namespace

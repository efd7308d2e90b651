// The hand-written line searches against the ECMAScript patterns they replace: std::regex is
// the oracle here, on a table of real and odd lines and on many generated ones, so the linear
// code is shown to give the pattern's groups on every line, not only on well-formed ones.
#include "hardware/LinuxParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using Search = bool (*)(const std::string &, std::vector<std::string> &);

// Pairs a hand-written search with the std::regex it must reproduce; the name only labels failure
// messages.
struct Pattern {
    const char *name;
    // Reports whether the line matched and fills the vector with the capture groups in pattern
    // order.
    Search search;
    std::regex oracle;
};

// Kept in a function-local static so each regex is compiled once for the tens of thousands of
// checks. The disk test takes element 0 as the disk pattern, so that entry must stay first.
const std::vector<Pattern> &Patterns() {
    static const std::vector<Pattern> patterns = {
        {"disk", SearchDiskLine,
         std::regex(R"re(TYPE="(.*)" MODEL="(.*)" SIZE="(.*)" KNAME="(.*)")re")},
        {"ether", SearchEtherAddress, std::regex(R"re(ether (\S+) )re")},
        {"inet addr", SearchInetAddrLine,
         std::regex(R"re(inet addr:(\S+) Bcast:(\S+) Mask:(\S+))re")},
        {"netmask", SearchInetNetmask, std::regex(R"re(inet (\S+) netmask (\S+) )re")},
        {"prefix", SearchInetPrefix, std::regex(R"re(inet (\S+)/(\S+) )re")},
    };
    return patterns;
}

// Shows carriage return, newline, tab and NUL as escapes, since the test lines carry them and they
// would otherwise not be visible in a failure message.
std::string Visible(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// Same match and same groups as std::regex_search with the pattern.
void ExpectSameAsPattern(const Pattern &pattern, const std::string &line) {
    std::smatch match;
    // regex_search accepts a match anywhere in the line and takes the leftmost one, so the
    // hand-written search must find matches that start after other text and choose the same start.
    const bool expected = std::regex_search(line, match, pattern.oracle);
    std::vector<std::string> groups;
    const bool found = pattern.search(line, groups);
    ASSERT_EQ(expected, found) << pattern.name << " on [" << Visible(line) << "]";
    // Without a match only the verdict is compared; whatever the search leaves in groups is not
    // checked.
    if (!expected)
        return;
    // match.size() counts the whole match as entry 0, so the groups number one fewer.
    ASSERT_EQ(match.size() - 1, groups.size()) << pattern.name;
    for (size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(match.str(i + 1), groups[i])
            << pattern.name << " group " << i + 1 << " on [" << Visible(line) << "]";
}

TEST(LinePatterns, DiskLineGroupsOnRealAndOddLines) {
    struct Case {
        std::string line;
        std::vector<std::string> groups; // empty: no match
    };
    // An empty groups list marks a row that must not match. The NUL row passes its length, 42,
    // because building the string from the literal alone would stop at the first '\0'.
    const std::vector<Case> cases = {
        {R"(TYPE="disk" MODEL="Samsung SSD 860" SIZE="500107862016" KNAME="sda")",
         {"disk", "Samsung SSD 860", "500107862016", "sda"}},
        {R"(TYPE="rom" MODEL="" SIZE="1073741312" KNAME="sr0")", {"rom", "", "1073741312", "sr0"}},
        {R"(TYPE="disk" MODEL="PERC H710P      " SIZE="1" KNAME="sdb" WWN="0x6")",
         {"disk", "PERC H710P      ", "1", "sdb\" WWN=\"0x6"}},
        // Quotes inside values: the greedy groups take the last possible split.
        {R"(TYPE="disk" MODEL="a" SIZE="1" KNAME="b" MODEL="c" SIZE="2" KNAME="d")",
         {"disk\" MODEL=\"a\" SIZE=\"1\" KNAME=\"b", "c", "2", "d"}},
        {R"(TYPE="disk" MODEL="Say "hi"" SIZE="9" KNAME="sdc")",
         {"disk", "Say \"hi\"", "9", "sdc"}},
        {R"(x TYPE="a" TYPE="disk" MODEL="m" SIZE="1" KNAME="k")",
         {"a\" TYPE=\"disk", "m", "1", "k"}},
        {R"(TYPE="disk" MODEL="m" SIZE="1" KNAME="k"")", {"disk", "m", "1", "k\""}},
        {R"(TYPE="" MODEL="" SIZE="" KNAME="")", {"", "", "", ""}},
        {R"(TYPE="disk" MODEL=" SIZE="1" KNAME="k")", {}},
        {R"(TYPE="disk" SIZE="1" MODEL="swapped" KNAME="sdx")", {}},
        {R"(TYPE="disk"  MODEL="double space" SIZE="1" KNAME="sdy")", {}},
        {R"(TYPE="disk" MODEL="m" SIZE="1" KNAME="k)", {}},
        // '\r' ends what ".*" may cross: the match must lie on one side of it.
        {"TYPE=\"disk\" MODEL=\"m\" SIZE=\"1\" KNAME=\"sda\"\r", {"disk", "m", "1", "sda"}},
        {"TYPE=\"disk\" MODEL=\"m\r\" SIZE=\"1\" KNAME=\"sda\"", {}},
        {"TYPE=\"a\" MODEL=\"b\r\" SIZE=\"c\" TYPE=\"disk\" MODEL=\"m\" SIZE=\"1\" KNAME=\"k\"",
         {"disk", "m", "1", "k"}},
        {std::string("TYPE=\"disk\" MODEL=\"a\0b\" SIZE=\"1\" KNAME=\"k\"", 42),
         {"disk", std::string("a\0b", 3), "1", "k"}},
        {"", {}},
    };
    // Each row is checked twice, against its written groups and against std::regex, so the oracle
    // also confirms the table itself.
    const Pattern &disk = Patterns()[0];
    for (const Case &c : cases) {
        std::vector<std::string> groups;
        const bool found = SearchDiskLine(c.line, groups);
        // The search must report a match exactly when the row lists groups.
        EXPECT_EQ(!c.groups.empty(), found) << Visible(c.line);
        if (found) {
            EXPECT_EQ(c.groups, groups) << Visible(c.line);
        }
        ExpectSameAsPattern(disk, c.line);
    }
}

TEST(LinePatterns, AddressSearchesOnRealAndOddLines) {
    // Every line goes through all five searches, so each one also checks that the other patterns
    // reject or accept it just as their regexes do. \S stops at space, tab, '\r', '\v' and '\f',
    // so the rows holding those check that the hand-written code ends a value at each of them.
    const char *lines[] = {
        "link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff",
        "ether 00:0c:29:aa:bb:cc txqueuelen 1000 (Ethernet)",
        "link/ether 00:11:22:33:44:55",
        "ether\t00:11 x",
        "ether  00:11 x",
        "etherether ab cd ",
        "ether ether ab ",
        "inet addr:10.0.0.5 Bcast:10.0.255.255 Mask:255.255.0.0",
        "inet addr:127.0.0.1 Mask:255.0.0.0",
        "inet addr: Bcast:1 Mask:2 inet addr:1 Bcast:2 Mask:3",
        "inet addr:1 Bcast:2 Mask:",
        "inet 10.0.0.5 netmask 255.255.0.0 broadcast 10.0.255.255",
        "inet 10.0.0.5 netmask 255.255.0.0",
        "inet 10.0.0.5  netmask 255.255.0.0 x",
        "inet 192.168.1.10/24 brd 192.168.1.255 scope global eth0",
        "inet 10.0.0.1/24",
        "inet 10.0.0.1/24/ x",
        "inet 10.0.0.1// x",
        "inet /24 x",
        "inet a/b/c x",
        "inet 10.1.1.1 peer 10.1.1.2/32 scope x",
        "xinet 1/2 inet 3/4 ",
        "inet 1/2\tx inet 5/6 y",
        "inet 10.0.0.7/16 brd 10.0.255.255\r",
        "inet 10.0.0.7/16\r brd",
        "inet 1\v/2 inet 3/4\f inet 5/6 z",
        "",
    };
    for (const char *line : lines)
        for (const Pattern &pattern : Patterns())
            ExpectSameAsPattern(pattern, line);
}

// Lines built at random (fixed seed, so a failure repeats): the patterns' own shapes with
// random values, and random runs of the pieces the patterns are made of. Every search must
// agree with its pattern on each of them.
TEST(LinePatterns, GeneratedLinesMatchThePatterns) {
    // Fragments of the five patterns, plus characters that weigh on regex matching: line
    // terminators, tab, vertical tab, NUL and a byte above 0x7F.
    const std::vector<std::string> pieces = {
        "TYPE=\"", "\" MODEL=\"", "\" SIZE=\"", "\" KNAME=\"", "\"",         " ",
        "\r",      "\n",          "\t",         "disk",       "=",           "MODEL",
        "ether ",  "ether",       "inet ",      "inet addr:", " Bcast:",     " Mask:",
        " netmask ", "/",         "10.0.0.1",   "24",         "a",           ":",
        std::string(1, '\0'),     "\x85",       "\v",
    };
    // '%' is a hole for a random value.
    const std::vector<std::string> shapes = {
        "%TYPE=\"%\" MODEL=\"%\" SIZE=\"%\" KNAME=\"%\"%",
        "%ether %%",
        "%inet addr:% Bcast:% Mask:%",
        "%inet % netmask % %",
        "%inet %/% %",
        "%",
    };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<size_t> shape(0, shapes.size() - 1);
    std::uniform_int_distribution<int> length(0, 4);
    // Concatenates length() times most/4 random pieces, capped at most. With most 4 a hole gets 0
    // to 4 pieces; with most 16 it gets 0, 4, 8, 12 or 16.
    auto value = [&](int most) {
        std::string text;
        for (int n = std::min(most, length(random) * (most / 4)); n > 0; --n)
            text += pieces[piece(random)];
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string &form = shapes[shape(random)];
        // The lone "%" shape is a whole line of random pieces and gets the larger budget; holes
        // inside a pattern's shape get at most four pieces each.
        const int most = form == "%" ? 16 : 4;
        std::string line;
        // Each '%' is replaced by a fresh random value, and every other character is copied as it
        // is.
        for (char c : form)
            line += c == '%' ? value(most) : std::string(1, c);
        for (const Pattern &pattern : Patterns()) {
            ExpectSameAsPattern(pattern, line);
            // Stops at the first disagreement so a single fault reports one line instead of
            // thousands.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace

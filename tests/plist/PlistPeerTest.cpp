// Property lists exchanged with implementations nobody here wrote: Python's plistlib and
// libplist's plistutil.
#include "plist/Plist.h"

#include "PlistPeerSupport.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace PlistTest;

namespace {

// The same tree in Python and in C++: every type, text beyond ASCII, nesting, shared values
// (plistlib's binary writer stores equal values once) and 100,000-element arrays.
const char *const pythonTree = R"(
import datetime
TREE = {
    'string': 'text & <tags>',
    'unicode': 'été 日本 😀',
    'empty': '',
    'long': -1234567890123,
    'largest': 2**63 - 1,
    'byte': 255,
    'u32': 4294967295,
    'real': 0.1,
    'tiny': -2.5e-7,
    'half': 0.5,
    'true': True,
    'false': False,
    'date': datetime.datetime(2021, 3, 4, 5, 6, 7),
    'old': datetime.datetime(1999, 12, 31, 23, 59, 59),
    'data': bytes(range(256)),
    'nested': [[{'k': ['v', 1]}], {}, []],
    'many': list(range(100000)),
    'strings': ['s%d' % (i % 1000) for i in range(100000)],
}
)";

boost::any cppTree() {
    Plist::Date date, old;
    date.setReferenceSeconds(1614834367.0 - 978307200.0);
    old.setReferenceSeconds(946684799.0 - 978307200.0);
    Plist::data_type data;
    for (int i = 0; i < 256; ++i) {
        data.push_back(static_cast<char>(i));
    }
    Plist::dictionary_type inner;
    inner["k"] = Plist::array_type{std::string("v"), 1L};
    Plist::array_type many, strings;
    for (long i = 0; i < 100000; ++i) {
        many.push_back(i);
        strings.push_back("s" + std::to_string(i % 1000));
    }
    Plist::dictionary_type tree;
    tree["string"] = std::string("text & <tags>");
    tree["unicode"] = std::string("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80");
    tree["empty"] = std::string();
    tree["long"] = -1234567890123L;
    tree["largest"] = 9223372036854775807L;
    tree["byte"] = 255L;
    tree["u32"] = 4294967295L;
    tree["real"] = 0.1;
    tree["tiny"] = -2.5e-7;
    tree["half"] = 0.5;
    tree["true"] = true;
    tree["false"] = false;
    tree["date"] = date;
    tree["old"] = old;
    tree["data"] = data;
    tree["nested"] =
        Plist::array_type{Plist::array_type{inner}, Plist::dictionary_type(), Plist::array_type()};
    tree["many"] = many;
    tree["strings"] = strings;
    return tree;
}

TEST(PlistPeers, PlistlibFilesReadIntoTheSameTree) {
    if (!havePython()) {
        GTEST_SKIP() << "python3 with plistlib not available";
    }
    ZoneGuard zone("UTC");
    const std::string folder = scratchFolder("from-plistlib");
    ASSERT_TRUE(runPython(folder, std::string(pythonTree) + R"(
import plistlib, sys
with open(sys.argv[1] + '/tree.xml', 'wb') as f:
    plistlib.dump(TREE, f, fmt=plistlib.FMT_XML)
with open(sys.argv[1] + '/tree.bin', 'wb') as f:
    plistlib.dump(TREE, f, fmt=plistlib.FMT_BINARY)
)",
                          "'" + folder + "'"));
    const std::string expected = describe(cppTree());
    EXPECT_EQ(expected, readText(readWhole(folder + "/tree.xml")));
    EXPECT_EQ(expected, readText(readWhole(folder + "/tree.bin")));
}

TEST(PlistPeers, PlistlibReadsOurFilesIntoTheSameTree) {
    if (!havePython()) {
        GTEST_SKIP() << "python3 with plistlib not available";
    }
    ZoneGuard zone("UTC");
    const std::string folder = scratchFolder("to-plistlib");
    Plist::saveXml((folder + "/tree.xml").c_str(), cppTree());
    Plist::saveBinary((folder + "/tree.bin").c_str(), cppTree());
    // XML reals keep six significant digits.
    EXPECT_TRUE(runPython(folder, std::string(pythonTree) + R"(
import plistlib, sys
for name in ('tree.xml', 'tree.bin'):
    with open(sys.argv[1] + '/' + name, 'rb') as f:
        value = plistlib.load(f)
    expected = dict(TREE)
    if name == 'tree.xml':
        expected['tiny'] = -2.5e-07
    if value != expected:
        for key in sorted(set(value) | set(expected)):
            if value.get(key) != expected.get(key):
                print(name, key, repr(value.get(key))[:200], '!=', repr(expected.get(key))[:200])
        sys.exit(1)
)",
                          "'" + folder + "'"));
}

// plistutil converts our binary output to XML and our XML output to binary; both read back
// into the tree we wrote.
TEST(PlistPeers, PlistutilConvertsOurFiles) {
    if (!havePlistutil()) {
        GTEST_SKIP() << "plistutil not available";
    }
    ZoneGuard zone("UTC");
    const std::string folder = scratchFolder("plistutil");
    const boost::any tree = cppTree();
    Plist::saveBinary((folder + "/ours.bin").c_str(), tree);
    Plist::saveXml((folder + "/ours.xml").c_str(), tree);
    const std::string commands = "plistutil -i '" + folder + "/ours.bin' -o '" + folder +
                                 "/theirs.xml' -f xml && plistutil -i '" + folder +
                                 "/ours.xml' -o '" + folder + "/theirs.bin' -f bin";
    ASSERT_EQ(0, std::system(commands.c_str()));
    const std::string expected = describe(tree);
    EXPECT_EQ(expected, readText(readWhole(folder + "/theirs.xml")));
    // plistutil stores 0.5 as a 4-byte single-precision real, which reads as the low-order
    // bytes of a double (our own 4-byte reals are doubles with zero upper halves).
    boost::any theirs = tree;
    const uint64_t singleHalf = 0x3f000000;
    double asRead;
    std::memcpy(&asRead, &singleHalf, sizeof asRead);
    boost::any_cast<Plist::dictionary_type &>(theirs)["half"] = asRead;
    EXPECT_EQ(describe(theirs), readText(readWhole(folder + "/theirs.bin")));
}

// plistlib stores equal values once, so its binary form of a million zeros is a million
// references to one integer; it reads as its XML form does.
TEST(PlistPeers, PlistlibMillionSharedZerosRead) {
    if (!havePython()) {
        GTEST_SKIP() << "python3 with plistlib not available";
    }
    const std::string folder = scratchFolder("million-zeros");
    ASSERT_TRUE(runPython(folder, R"(
import plistlib, sys
for fmt, name in ((plistlib.FMT_BINARY, 'z.bin'), (plistlib.FMT_XML, 'z.xml')):
    with open(sys.argv[1] + '/' + name, 'wb') as f:
        plistlib.dump([0] * 1000000, f, fmt=fmt)
)",
                          "'" + folder + "'"));
    for (const char *name : {"z.bin", "z.xml"}) {
        boost::any value;
        ASSERT_NO_THROW(Plist::loadFile((folder + "/" + name).c_str(), value)) << name;
        const auto &array = boost::any_cast<const Plist::array_type &>(value);
        ASSERT_EQ(1000000u, array.size()) << name;
        EXPECT_EQ(0L, boost::any_cast<long>(array[123456])) << name;
    }
}

} // namespace

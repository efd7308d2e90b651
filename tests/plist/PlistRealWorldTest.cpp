// Reports written by real machines.
#include "plist/Plist.h"

#include "PlistPeerSupport.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>

using namespace PlistTest;

namespace {

// Looks up one entry of a dictionary value: any_cast throws boost::bad_any_cast when the value is
// no dictionary, and at() throws std::out_of_range on a missing key, so a wrong shape fails the
// test instead of reading nothing.
const boost::any &member(const boost::any &dictionary, const std::string &key) {
    return boost::any_cast<const Plist::dictionary_type &>(dictionary).at(key);
}

// Copies the string out of a value, throwing boost::bad_any_cast for any other type.
std::string text(const boost::any &value) {
    return boost::any_cast<const std::string &>(value);
}

TEST(PlistRealWorld, HardwareReportFixture) {
    boost::any root;
    Plist::loadFile(
        KX_FIXTURE_DIR "/plist/realworld/SPHardwareDataType_intel_MacBookPro8-2_full.xml", root);
    // The file holds an array with one report, whose "_items" array in turn holds one dictionary
    // of machine fields.
    const auto &reports = boost::any_cast<const Plist::array_type &>(root);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("SPHardwareDataType", text(member(reports[0], "_dataType")));
    // Compared exactly, so the real text in the file must read to the very same double as this
    // literal.
    EXPECT_EQ(0.0198250412940979,
              boost::any_cast<double>(member(reports[0], "_SPCompletionInterval")));
    const auto &items = boost::any_cast<const Plist::array_type &>(member(reports[0], "_items"));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ("MacBookPro8,2", text(member(items[0], "machine_model")));
    EXPECT_EQ("Intel Core i7", text(member(items[0], "cpu_type")));
    EXPECT_EQ("8 GB", text(member(items[0], "physical_memory")));
}

// Every report in the shared collection reads, in its XML form and in the binary form that
// plistlib makes of it, into the same tree.
TEST(PlistRealWorld, SharedReportsReadInBothForms) {
    const boost::filesystem::path root("/work/shared/realworld/macos");
    if (!boost::filesystem::is_directory(root)) {
        GTEST_SKIP() << "no shared real-world reports on this machine";
    }
    std::vector<std::string> files;
    // Walks the whole tree recursively, keeping only paths whose extension is ".xml" or ".plist".
    for (boost::filesystem::recursive_directory_iterator it(root), end; it != end; ++it) {
        const std::string extension = it->path().extension().string();
        if (extension == ".xml" || extension == ".plist") {
            files.push_back(it->path().string());
        }
    }
    // Sorting fixes each file's index, which names its binary copy "<index>.bin" both in the
    // Python arguments and in the comparison below.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    // Without Python the folder stays empty, which turns off the conversion below and leaves the
    // argument text unused.
    const std::string folder = havePython() ? scratchFolder("realworld") : std::string();
    std::string arguments;
    for (size_t i = 0; i < files.size(); ++i) {
        // Each file adds a quoted source and target pair, which the script takes two at a time;
        // for three files the targets are 0.bin, 1.bin and 2.bin.
        arguments += " '" + files[i] + "' '" + folder + "/" + std::to_string(i) + ".bin'";
    }
    // A source that plistlib cannot load is skipped, and no target is written for it.
    const bool converted = !folder.empty() && runPython(folder, R"(import plistlib, sys
args = sys.argv[1:]
for source, target in zip(args[0::2], args[1::2]):
    try:
        with open(source, 'rb') as f:
            value = plistlib.load(f)
    except Exception:
        continue
    with open(target, 'wb') as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)",
                                                        arguments);

    for (size_t i = 0; i < files.size(); ++i) {
        // readText turns a read failure into an "error: " or "conversion error: " text instead of
        // throwing, so one bad report does not stop the loop over the rest.
        const std::string xml = readText(readWhole(files[i]));
        // This report carries a stray "n" between two dictionary entries (line 262), which
        // the reader refuses like any character data there.
        if (files[i].find("SPApplicationsDataType_ohai_2019.xml") != std::string::npos) {
            EXPECT_EQ("error: Plist: XML dictionary key expected but not found", xml);
            continue;
        }
        // rfind at position 0 matches only at the start, so this checks that the text begins with
        // neither failure prefix.
        EXPECT_TRUE(xml.rfind("error: ", 0) != 0 && xml.rfind("conversion error: ", 0) != 0)
            << files[i] << ": " << xml.substr(0, 200);
        // The binary copy must describe to exactly the XML's text, so every type, key order and
        // value has to agree.
        if (converted) {
            EXPECT_EQ(xml, readText(readWhole(folder + "/" + std::to_string(i) + ".bin")))
                << files[i];
        }
    }
}

} // namespace

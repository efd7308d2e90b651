// The application report of an Apple computer and the Acrobat edition taken from its
// software-identification tags.
#include "software/SoftwareParsers.h"

#include "ScratchDir.h"
#include "SoftwareEntryPrinter.h"
#include "plist/Plist.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Dict = Plist::dictionary_type;
using Array = Plist::array_type;

// Wraps text as a std::string, so the any holds that type rather than the character pointer a bare
// literal would give.
boost::any S(const std::string &text) {
    return boost::any(text);
}

// Moves a Unix time onto the scale setReferenceSeconds takes by subtracting a fixed offset:
// 1712900000 becomes 734592800, which a double holds exactly.
boost::any DateAt(int64_t unixTime) {
    Plist::Date date;
    date.setReferenceSeconds(static_cast<double>(unixTime) - 978307200.0);
    return boost::any(date);
}

// Builds the shape the parser looks for: a root array whose first element is a dictionary holding
// the items under "_items".
boost::any Report(const Array &items) {
    return Array{Dict{{"_items", items}}};
}

// Items come back in report order and duplicates are kept, while items that are not dictionaries
// or whose "_name" is missing, empty or not a string are dropped.
TEST(ApplicationsReportTest, OneEntryPerNamedApplication) {
    const boost::any root = Report({
        Dict{{"_name", S("Safari")},
             {"version", S("17.4")},
             {"lastModified", DateAt(1712900000)},
             {"path", S("/Applications/Safari.app")}},
        Dict{{"_name", S("NoDate")}, {"version", S("1.0")}},
        Dict{{"version", S("2.0")}},                   // no name: left out
        Dict{{"_name", S("")}, {"version", S("3.0")}}, // empty name: left out
        Dict{{"_name", boost::any(5L)}},               // name of another type: left out
        S("not an application"),
        Dict{{"_name", S("Typed")},
             {"version", boost::any(2L)},
             {"lastModified", S("2024-04-12T15:26:32Z")}},
        Dict{{"_name", S("Safari")}, {"version", S("16.0")}}, // duplicates stay
    });
    // "Typed" keeps its name but gets an empty version and time 0, because its version is an
    // integer and its date is a string rather than a date.
    const std::vector<SoftwareEntry> expected = {Entry("Safari", "17.4", 1712900000),
                                                 Entry("NoDate", "1.0", 0), Entry("Typed", "", 0),
                                                 Entry("Safari", "16.0", 0)};
    // No name here is exactly "Adobe Acrobat", so the edition flag changes nothing.
    EXPECT_EQ(ParseApplicationsReport(root, false), expected);
}

TEST(ApplicationsReportTest, AcrobatEditionOnlyForTheExactName) {
    struct Case {
        std::string name;
        bool pro;
        std::string reported;
    };
    // Only the exact name "Adobe Acrobat" gets an edition suffix, Pro or Standard by the flag; a
    // trailing space, other case or longer name comes back unchanged.
    const Case cases[] = {
        {"Adobe Acrobat", true, "Adobe Acrobat Pro"},
        {"Adobe Acrobat", false, "Adobe Acrobat Standard"},
        {"Adobe Acrobat Reader DC", true, "Adobe Acrobat Reader DC"},
        {"Adobe Acrobat ", false, "Adobe Acrobat "},
        {"adobe acrobat", true, "adobe acrobat"},
        {"Adobe Acrobat DC", false, "Adobe Acrobat DC"},
    };
    for (const auto &c : cases) {
        const auto entries = ParseApplicationsReport(Report({Dict{{"_name", S(c.name)}}}), c.pro);
        // ASSERT stops this test before entries[0] is read when the report gave no entry.
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].name, c.reported) << "[" << c.name << "] pro " << c.pro;
    }
}

TEST(ApplicationsReportTest, ReportsOfAnotherShapeGiveNothing) {
    struct Case {
        const char *what;
        boost::any root;
    };
    // Each case breaks one step of the shape: the root must be an array, its first element a
    // dictionary, the key exactly "_items" and its value a non-empty array; later root elements
    // are not searched.
    const Case cases[] = {
        {"root is a dictionary", Dict{{"_items", Array{Dict{{"_name", S("A")}}}}}},
        {"empty root array", Array{}},
        {"first element not a dictionary", Array{S("x"), Dict{{"_items", Array{}}}}},
        {"no _items", Array{Dict{{"items", Array{Dict{{"_name", S("A")}}}}}}},
        {"_items not an array", Array{Dict{{"_items", Dict{{"_name", S("A")}}}}}},
        {"empty _items", Report({})},
    };
    // The flag is true so that no entry can appear from it alone.
    for (const auto &c : cases)
        EXPECT_TRUE(ParseApplicationsReport(c.root, true).empty()) << c.what;
}

// A complete tag whose serial element, if any, sits directly under the top element; passing ""
// gives a tag with no serial.
std::string Tag(const std::string &serialElement) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<swid:software_identification_tag "
           "xmlns:swid=\"http://standards.iso.org/iso/19770/-2/2009/schema.xsd\">\n"
           "  <swid:entitlement_required_indicator>true</swid:entitlement_required_indicator>\n"
           "  <swid:product_title>Acrobat</swid:product_title>\n"
           "  <swid:product_version><swid:name>24.0</swid:name></swid:product_version>\n" +
           serialElement +
           "  <swid:license_linkage><swid:activation_status>activated</swid:activation_status>"
           "</swid:license_linkage>\n"
           "</swid:software_identification_tag>\n";
}

std::string Serial(const std::string &number) {
    return "  <swid:serial_number>" + number + "</swid:serial_number>\n";
}

// Dropping the "_V7{}" part, or naming a product other than Acrobat after it, makes a file with
// this pattern be ignored.
const std::string kTagName = "regid.1986-12.com.adobe_V7{}AcrobatPro-AS2-Mac-GM-MUL.swidtag";

// Pro only when a tag's top-level serial starts with 9707; tags without a serial, broken or empty
// files and non-tag names are passed over, and subdirectories are searched.
TEST(AcrobatEditionTest, FirstSerialNumberDecides) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> files; // relative path -> content
        bool pro;
    };
    const Case cases[] = {
        {"Pro serial", {{kTagName, Tag(Serial("970712345678901234567890"))}}, true},
        {"Standard serial", {{kTagName, Tag(Serial("111812345678901234567890"))}}, false},
        {"9707 later in the serial", {{kTagName, Tag(Serial("123497070000"))}}, false},
        {"serial with spaces before 9707", {{kTagName, Tag(Serial(" 9707"))}}, false},
        {"empty serial", {{kTagName, Tag(Serial(""))}}, false},
        {"no serial element", {{kTagName, Tag("")}}, false},
        {"serial not directly under the top element",
         {{kTagName, Tag("<swid:x>" + Serial("9707") + "</swid:x>")}},
         false},
        {"tag without serial, another with one",
         {{kTagName, Tag("")},
          {"regid.1986-12.com.adobe_V7{}AcrobatStd.swidtag", Tag(Serial("97071"))}},
         true},
        {"broken XML is passed over",
         {{kTagName, "<swid:software_identification_tag><swid:serial_number>9707"},
          {"regid.1986-12.com.adobe_V7{}AcrobatOther.swidtag", Tag(Serial("9707"))}},
         true},
        {"empty tag file", {{kTagName, ""}}, false},
        {"tag in a subdirectory", {{"sub/dir/" + kTagName, Tag(Serial("9707"))}}, true},
        {"other vendor product",
         {{"regid.1986-12.com.adobe_V7{}Photoshop.swidtag", Tag(Serial("9707"))}},
         false},
        {"prefix without the version marker",
         {{"regid.1986-12.com.adobe_AcrobatPro.swidtag", Tag(Serial("9707"))}},
         false},
        {"no tag files", {{"readme.txt", "9707"}}, false},
    };
    for (const auto &c : cases) {
        // A fresh directory per case keeps one case's files out of the next.
        ScratchDir dir;
        for (const auto &file : c.files)
            dir.Write(file.first, file.second);
        EXPECT_EQ(IsAcrobatPro(dir.Path()), c.pro) << c.what;
        // The directory is named with its trailing slash in practice.
        EXPECT_EQ(IsAcrobatPro(dir.Path() + "/"), c.pro) << c.what << " (trailing slash)";
    }
}

// A missing path, a plain file and the default location all answer Standard rather than failing.
TEST(AcrobatEditionTest, MissingOrUnwalkableDirectoryIsStandard) {
    ScratchDir dir;
    EXPECT_FALSE(IsAcrobatPro(dir.Path("absent")));
    // A file where the directory should be cannot be walked.
    EXPECT_FALSE(IsAcrobatPro(dir.Write("file", Tag(Serial("9707")))));
    // The fixed location does not exist on build machines.
    EXPECT_FALSE(IsAcrobatPro());
}

TEST(AcrobatEditionTest, SymbolicLinks) {
    namespace fs = boost::filesystem;
    ScratchDir outside;
    outside.Write(kTagName, Tag(Serial("9707")));

    // Linked directories are not descended.
    ScratchDir linkedDir;
    // The tag is reachable only through a directory link, so false shows such links are not
    // followed during the walk.
    fs::create_directory_symlink(outside.Path(), linkedDir.Path("linked"));
    EXPECT_FALSE(IsAcrobatPro(linkedDir.Path()));

    // A linked tag file is read through the link.
    ScratchDir linkedFile;
    // A file link under a tag name is read, unlike a directory link.
    fs::create_symlink(outside.Path(kTagName), linkedFile.Path(kTagName));
    EXPECT_TRUE(IsAcrobatPro(linkedFile.Path()));

    // A dangling link with a tag name is passed over.
    ScratchDir dangling;
    fs::create_symlink(outside.Path("gone"), dangling.Path(kTagName));
    EXPECT_FALSE(IsAcrobatPro(dangling.Path()));

    // A tag directory that is itself a link is walked.
    ScratchDir viaLink;
    fs::create_directory_symlink(outside.Path(), viaLink.Path("tags"));
    // The starting directory may itself be a link; it is walked even though links found inside are
    // not.
    EXPECT_TRUE(IsAcrobatPro(viaLink.Path("tags") + "/"));
}

TEST(AcrobatEditionTest, OnlyRegularFilesAreRead) {
    // A pipe under a tag name would block the read for ever; it is passed over.
    ScratchDir dir;
    // ASSERT makes sure the pipe exists, so the false below comes from passing it over, not from
    // its absence.
    ASSERT_EQ(mkfifo(dir.Path(kTagName).c_str(), 0600), 0);
    EXPECT_FALSE(IsAcrobatPro(dir.Path()));
    // The pipe does not end the walk: a regular tag further down still gives Pro.
    dir.Write("sub/regid.1986-12.com.adobe_V7{}AcrobatPro.swidtag", Tag(Serial("9707")));
    EXPECT_TRUE(IsAcrobatPro(dir.Path()));
}

TEST(AcrobatEditionTest, UnreadableSubdirectoryIsStandard) {
    // Root ignores permissions, so the locked directory would be read and the case would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads directories without permission";
    ScratchDir dir;
    dir.Write("locked/" + kTagName, Tag(Serial("9707")));
    // With no permissions the directory cannot be listed, so the tag inside stays unseen.
    boost::filesystem::permissions(dir.Path("locked"), boost::filesystem::no_perms);
    EXPECT_FALSE(IsAcrobatPro(dir.Path()));
    // Owner rights are given back after the check so the locked directory can be entered and
    // removed again; an EXPECT failure does not skip this line.
    boost::filesystem::permissions(dir.Path("locked"), boost::filesystem::owner_all);
}

} // namespace

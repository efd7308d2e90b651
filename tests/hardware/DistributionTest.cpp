/*
 * Pins down how DetectDistribution turns release-file text into an operating-system name and
 * version, and how ExtractVersionNumbers pulls a version out of one line. Each table row records
 * the result the code gives today, odd ones included, so any change to the rules shows up as a
 * changed row. The first test calls ExtractVersionNumbers alone. The second feeds text through the
 * stream overload of DetectDistribution to show which rule each text selects. The third reads
 * hand-made fixture files through the path overload, one of them absent.
 */
#include "hardware/Distribution.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Ends in a slash so each case's file name is simply appended.
const std::string kFixtures = KX_FIXTURE_DIR "/linux/release/";

TEST(Distribution, ExtractVersionNumbers) {
    // The rows show the rule: the line splits only at spaces, each piece keeps just its digits and
    // dots, and pieces left empty drop out. So "a1b2  c3" gives "12" and "3" joined by one space,
    // "15 SP5" gives "15 5", and "..." survives whole.
    const std::pair<const char *, const char *> cases[] = {
        {"CentOS Linux release 7.9.2009 (Core)", "7.9.2009"},
        {"Fedora release 38 (Thirty Eight)", "38"},
        {"DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"", "22.04.3"},
        {"Gentoo Base System release 2.14", "2.14"},
        {"SUSE Linux Enterprise Server 15 SP5", "15 5"},
        {"a1b2  c3", "12 3"},
        {"tab\t1.2 x", "1.2"}, // a tab does not split
        {"Arch Linux", ""},
        {"   ", ""},
        {"", ""},
        {"...", "..."},
    };
    // The input is quoted in the message so rows of blanks or of no text can be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(c.second, ExtractVersionNumbers(c.first)) << "'" << c.first << "'";
}

TEST(Distribution, FirstMatchingWordSelectsTheRule) {
    struct Case {
        const char *name;
        const char *text;
        const char *osName;
        const char *osVersion;
    };
    // The first known word decides the rule, and most rules build the name from the first line
    // even when a later line matched, so a blank first line leaves both fields empty. The
    // DISTRIB_DESCRIPTION line gives the quoted name only when it ends the text. The "Debian" rule
    // puts its word before the first line and returns that line as the version. The "SUSE" rule
    // takes the version after a VERSION line's '=', keeping the following space, or the whole line
    // when there is no '='.
    const Case cases[] = {
        {"Ubuntu description last",
         "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
         "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n",
         "Ubuntu 22.04.3 LTS", "22.04.3"},
        {"Ubuntu description not last",
         "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\nDISTRIB_X=1\n", "Ubuntu",
         ""},
        {"Ubuntu description without final newline",
         "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 24.04 LTS\"", "Ubuntu 24.04 LTS",
         "24.04"},
        {"Ubuntu description line too short for a name", "Ubuntu\nDISTRIB_DESCRIPTION1\n", "Ubuntu",
         "1"},
        {"Ubuntu description line of exactly 21 characters", "Ubuntu\nDISTRIB_DESCRIPTION=\"\n", "",
         ""},
        {"Ubuntu and Debian on one line", "Ubuntu Debian 1.0\n", "Ubuntu", ""},
        {"Debian version file first", "12.4\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian 12.4", "12.4"},
        {"Debian line before an Ubuntu line", "Debian\nUbuntu\n", "Debian Debian", "Debian"},
        {"Red Hat", "Red Hat Enterprise Linux release 8.5 (Ootpa)\n",
         "Red Hat Enterprise Linux release 8.5 (Ootpa)", "8.5"},
        {"rule reads the first line whichever line matched",
         "Rocky Linux release 9.3\nbased on CentOS\n", "Rocky Linux release 9.3", "9.3"},
        {"Fedora", "Fedora release 38 (Thirty Eight)\n", "Fedora release 38 (Thirty Eight)", "38"},
        {"Oracle", "Oracle Linux Server release 7.9\n", "Oracle Linux Server release 7.9", "7.9"},
        {"Arch", "Arch Linux\n", "Arch Linux", ""},
        {"Turbo", "Turbolinux 12.5\n", "Turbolinux 12.5", "12.5"},
        {"Gentoo", "Gentoo Base System release 2.14\n", "Gentoo Base System release 2.14", "2.14"},
        {"Vine", "Vine Linux 6.5\n", "Vine Linux 6.5", "6.5"},
        {"SUSE release file",
         "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n",
         "SUSE Linux Enterprise Server 11 (x86_64)", " 11"},
        {"SUSE name from a later line, VERSION without '='",
         "openSUSE 13.1\nVERSION 13.1\nSUSE again\n", "SUSE again", "VERSION 13.1"},
        {"SUSE with VERSION before the SUSE line", "VERSION=15.5\nopenSUSE Leap 15.5\n",
         "openSUSE Leap 15.5", "15.5"},
        {"Mandriva verbatim", "Mandriva Linux release 2011.0 (Official) for x86_64\n",
         "Mandriva Linux release 2011.0 (Official) for x86_64",
         "Mandriva Linux release 2011.0 (Official) for x86_64"},
        {"no known word", "Slackware 15.0\nNAME=Slackware\n", "Slackware 15.0", "15.0"},
        {"word matching is case-sensitive", "ubuntu 20.04\n", "ubuntu 20.04", "20.04"},
        {"a skipped first line", "\nCentOS Linux release 7.9.2009 (Core)\n", "", ""},
        {"empty", "", "", ""},
    };
    for (const Case &c : cases) {
        std::istringstream in(c.text);
        // The pair holds the name first and the version second.
        const auto result = DetectDistribution(in);
        EXPECT_EQ(c.osName, result.first) << c.name;
        EXPECT_EQ(c.osVersion, result.second) << c.name;
    }
}

// The same detection through the path overload on fixture files; a path that does not exist gives
// two empty strings instead of an error.
TEST(Distribution, HandMadeReleaseFiles) {
    struct Case {
        const char *file;
        const char *osName;
        const char *osVersion;
    };
    const Case cases[] = {
        {"lsb-release-ubuntu22", "Ubuntu 22.04.3 LTS", "22.04.3"},
        {"redhat-release-rhel8", "Red Hat Enterprise Linux release 8.5 (Ootpa)", "8.5"},
        {"SuSE-release-sles11", "SUSE Linux Enterprise Server 11 (x86_64)", " 11"},
        {"os-release-slackware", "NAME=Slackware", ""},
        {"missing-file", "", ""},
    };
    for (const Case &c : cases) {
        const auto result = DetectDistribution(kFixtures + c.file);
        EXPECT_EQ(c.osName, result.first) << c.file;
        EXPECT_EQ(c.osVersion, result.second) << c.file;
    }
}

} // namespace

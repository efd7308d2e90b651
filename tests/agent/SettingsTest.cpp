/*
 * Tests the agent's XML settings readers: GetConfigInt and GetConfigString for single keys,
 * ReadSettings for the whole AgentSettings record, and the coordinator's check for config.ini in
 * its install directory. Each case writes a document to config.ini in a fresh temporary directory,
 * calls the reader with that path and compares the result, streaming the input into the failure
 * message. Cases that depend on file or directory permissions run through ExpectAsOrdinaryUser,
 * because root would read them anyway. TempDir gives config.ini its owner bits back before
 * removing everything, and it swallows errors so that cleanup never throws.
 */
#include "agent/Settings.h"
#include "agent/TransferCoordinator.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// Owns one uniquely named directory under the system temp folder for the length of a test, and
// removes it with its contents on destruction.
class TempDir {
public:
    // unique_path replaces each % with a random hex digit, so concurrent runs get distinct
    // folders. create_directories also makes any missing parents.
    TempDir() : path(fs::temp_directory_path() / fs::unique_path("kx-settings-%%%%-%%%%")) {
        fs::create_directories(path);
    }
    ~TempDir() {
        // The error_code overloads keep the destructor from throwing, for example when a test
        // never wrote config.ini.
        boost::system::error_code error;
        // Undoes the no_perms mode that UnreadableFileGivesEveryDefault puts on config.ini before
        // the tree is removed.
        fs::permissions(path / "config.ini", fs::owner_all, error);
        fs::remove_all(path, error);
    }
    std::string Str() const { return path.string(); }
    // Truncates any earlier file of that name and returns its full path. Binary mode keeps bytes
    // such as \r\n and UTF-16 zeros as given. The temporary stream is closed at the end of the
    // statement, before the reader opens the file.
    std::string Write(const std::string &name, const std::string &content) const {
        std::string file = (path / name).string();
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    fs::path path;
};

// Wraps keys in the root-and-section layout the readers look in, so every lookup in this file uses
// section "Config".
std::string Config(const std::string &keys) {
    return "<Agent><Config>" + keys + "</Config></Agent>";
}

struct PortCase {
    // An empty string leaves the section with no Port element at all.
    std::string element; // the whole Port element, or nothing
    int32_t expected;
};

// Traced cases: a leading blank or newline is skipped, and conversion stops at the first non-digit
// ("80a" gives 80, "0x50" gives 0 in base 10). Text without digits gives 0 rather than the
// default, but an empty, self-closing or blank-only element gives 80. A nested element gives 0.
// Comments are skipped, while CDATA and character references become text (&#x38;&#x30;81 reads as
// "8081"). Only the first Port counts, and names are case-sensitive. 4294967377 is 2^32 + 81, so
// keeping the low 32 bits gives 81.
TEST(GetConfigIntTest, ConvertsLikeStrtolAndFallsBackOnlyWithoutContent) {
    const PortCase cases[] = {
        {"<Port> 8080 </Port>", 8080},
        {"<Port>\n\t8080\n</Port>", 8080},
        {"<Port>80a</Port>", 80},
        {"<Port>abc</Port>", 0},
        {"<Port>-443</Port>", -443},
        {"<Port>+21</Port>", 21},
        {"<Port>0x50</Port>", 0},
        {"<Port></Port>", 80},
        {"<Port/>", 80},
        {"<Port>   </Port>", 80},
        {"<Port><Value>8080</Value></Port>", 0},
        {"<Port><!-- note -->8080</Port>", 8080},
        {"<Port><![CDATA[8443]]></Port>", 8443},
        {"<Port>&#x38;&#x30;81</Port>", 8081},
        {"<Port a=\"1\">81</Port>", 81},
        {"<Port>81</Port><Port>82</Port>", 81},
        {"<port>81</port>", 80},
        {"", 80},
        // Cut to 32 bits after the conversion.
        {"<Port>4294967377</Port>", 81},
    };
    // One directory serves every case: each Write truncates config.ini, so no case sees another's
    // document.
    TempDir dir;
    for (const auto &c : cases) {
        std::string path = dir.Write("config.ini", Config(c.element));
        // The default 80 differs from every conversion result of 0, so the expectations tell a
        // fallback apart from a conversion.
        EXPECT_EQ(GetConfigInt("Config", "Port", 80, path), c.expected) << c.element;
    }
}

// ASCII text as UTF-16LE; a UTF-8 byte-order mark becomes the UTF-16 one.
std::string Utf16Le(const std::string &ascii) {
    // Expects the input to begin with the 3-byte UTF-8 mark, which substr(3) drops; an input
    // shorter than three bytes makes substr throw out_of_range. FF FE is the little-endian UTF-16
    // mark.
    std::string out = "\xFF\xFE";
    for (char c : ascii.substr(3)) {
        // Each ASCII byte becomes a little-endian code unit: the byte itself, then a zero high
        // byte.
        out += c;
        out += '\0';
    }
    return out;
}

struct StringCase {
    std::string document;
    std::string expected;
};

// The cases cover several rules. CRLF comes back as LF. A child element gives "" and not the
// default. Only the first Config directly under the root is read, so an empty first section gives
// "dflt". A Server directly under the root, or a Config nested deeper, is ignored. Declarations,
// doctype and processing instructions are skipped. ISO-8859-1 byte E9 comes back as UTF-8 C3 A9. A
// UTF-16 file is decoded. A document cut to 30 bytes, plain text, an empty file or a lower-case
// section name all give the default.
TEST(GetConfigStringTest, ReadsFirstSectionAndFirstKeyOnly) {
    const StringCase cases[] = {
        {Config("<Server>host</Server>"), "host"},
        {Config("<Server>  host  </Server>"), "  host  "}, // the reader itself does not trim
        {Config("<Server>a\r\nb</Server>"), "a\nb"},
        {Config("<Server></Server>"), ""},
        {Config("<Server><x>host</x></Server>"), ""},
        {Config("<Server>a &amp; b</Server>"), "a & b"},
        {Config("<Server><![CDATA[<h>]]></Server>"), "<h>"},
        {Config("<Server>first</Server><Server>second</Server>"), "first"},
        {"<A><Config><Server>one</Server></Config><Config><Server>two</Server></Config></A>",
         "one"},
        {"<A><Config/><Config><Server>two</Server></Config></A>", "dflt"},
        {"<A><Server>root</Server><Config/></A>", "dflt"},
        {"<A><Other><Config><Server>deep</Server></Config></Other></A>", "dflt"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- settings -->\n" +
             Config("<Server>h</Server>"),
         "h"},
        {"<!DOCTYPE A>" + Config("<Server>h</Server>"), "h"},
        {"<?pi data?>" + Config("<Server>h</Server>"), "h"},
        {"\xEF\xBB\xBF" + Config("<Server>bom</Server>"), "bom"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Config("<Server>caf\xe9</Server>"),
         "caf\xc3\xa9"},
        {Utf16Le("\xEF\xBB\xBF" + Config("<Server>wide</Server>")), "wide"},
        {Config("<Server>host</Server>").substr(0, 30), "dflt"}, // not well-formed
        {"Server=host\n", "dflt"},
        {"", "dflt"},
        {"<config><Server>h</Server></config>", "dflt"},
    };
    TempDir dir;
    for (const auto &c : cases) {
        std::string path = dir.Write("config.ini", c.document);
        // Starting from "stale" shows that output is overwritten in every case, including when it
        // falls back to the default.
        std::string output = "stale";
        GetConfigString("Config", "Server", "dflt", output, 1024, path);
        EXPECT_EQ(output, c.expected) << c.document;
    }
}

// 5000 characters, far over the 1024 passed as the output size, must come back whole.
TEST(GetConfigStringTest, OutputSizeDoesNotLimitTheValue) {
    TempDir dir;
    std::string value(5000, 'v');
    std::string path = dir.Write("config.ini", Config("<Key>" + value + "</Key>"));
    std::string output;
    GetConfigString("Config", "Key", "", output, 1024, path);
    EXPECT_EQ(output, value);
}

struct SettingsCase {
    std::string keys;
    AgentSettings expected;
};

// Unnamed arguments take empty or zero values, so each case lists only the fields that differ from
// the defaults (port 80, no SSL).
AgentSettings Expect(std::string server, int32_t port, bool ssl, std::string user = "",
                     std::string password = "", std::string key = "", int32_t psid = 0,
                     int32_t hostId = 0, std::string caFile = "") {
    AgentSettings s;
    s.server = server;
    s.port = port;
    s.ssl = ssl;
    s.userName = user;
    s.password = password;
    s.key = key;
    s.psid = psid;
    s.hostId = hostId;
    s.caFile = caFile;
    return s;
}

// Comparing field by field makes a failure name the field that differs, with the settings input as
// context.
void ExpectSettings(const AgentSettings &actual, const AgentSettings &expected,
                    const std::string &input) {
    EXPECT_EQ(actual.server, expected.server) << input;
    EXPECT_EQ(actual.port, expected.port) << input;
    EXPECT_EQ(actual.ssl, expected.ssl) << input;
    EXPECT_EQ(actual.userName, expected.userName) << input;
    EXPECT_EQ(actual.password, expected.password) << input;
    EXPECT_EQ(actual.key, expected.key) << input;
    EXPECT_EQ(actual.psid, expected.psid) << input;
    EXPECT_EQ(actual.hostId, expected.hostId) << input;
    EXPECT_EQ(actual.caFile, expected.caFile) << input;
}

// Traced cases: strings are trimmed at both ends ("\tagent\n" becomes "agent") but keep inner
// spaces and the indentation after an inner newline. SSL is true for any non-zero integer,
// including 2, -1 and " 1 ", and false for 0, empty or "yes". A non-numeric PSID and an empty
// HostID give 0. "abc" as the port gives 0, as GetConfigInt does, not 80.
TEST(ReadSettingsTest, EveryKeyWithItsDefaultAndTrimming) {
    const SettingsCase cases[] = {
        {"", Expect("", 80, false)},
        {"<Server> srv.example </Server><Port>8443</Port><SSL>1</SSL>"
         "<Username>\tagent\n</Username><Password> p a ss </Password><Key> k </Key>"
         "<PSID>12</PSID><HostID>-3</HostID><CAFile> /etc/ca.pem </CAFile>",
         Expect("srv.example", 8443, true, "agent", "p a ss", "k", 12, -3, "/etc/ca.pem")},
        {"<Server>\n  line one\n  line two\n</Server>", Expect("line one\n  line two", 80, false)},
        {"<SSL>2</SSL>", Expect("", 80, true)},
        {"<SSL>-1</SSL>", Expect("", 80, true)},
        {"<SSL>0</SSL>", Expect("", 80, false)},
        {"<SSL></SSL>", Expect("", 80, false)},
        {"<SSL>yes</SSL>", Expect("", 80, false)},
        {"<SSL> 1 </SSL>", Expect("", 80, true)},
        {"<PSID>x</PSID><HostID></HostID>", Expect("", 80, false)},
        {"<Port>abc</Port>", Expect("", 0, false)},
    };
    TempDir dir;
    for (const auto &c : cases) {
        std::string path = dir.Write("config.ini", Config(c.keys));
        ExpectSettings(ReadSettings(path), c.expected, c.keys);
    }
}

TEST(ReadSettingsTest, UnusableFilesGiveEveryDefault) {
    TempDir dir;
    const AgentSettings defaults = Expect("", 80, false);

    // Text that is not XML, a missing path and a directory in place of the file must all give the
    // full default record.
    ExpectSettings(ReadSettings(dir.Write("config.ini", "not xml at all")), defaults, "text");
    ExpectSettings(ReadSettings(dir.Str() + "/absent.ini"), defaults, "absent");

    fs::create_directory(dir.Str() + "/dir.ini");
    ExpectSettings(ReadSettings(dir.Str() + "/dir.ini"), defaults, "directory");

    // Reading a FIFO would block the run until someone writes to it.
    std::string fifo = dir.Str() + "/fifo.ini";
    // ASSERT ends the test if no FIFO could be made, so the case cannot pass without one. Mode
    // 0600 is enough for the test's own user to open it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ExpectSettings(ReadSettings(fifo), defaults, "fifo");
}

// Runs `check` as an ordinary user (root reads and lists anything): directly when not root,
// else in a child process that drops its privileges. Fails the test when `check` is false.
void ExpectAsOrdinaryUser(const std::function<bool()> &check, const std::string &what) {
    // When not running as root, permissions already apply, so the check runs in this process.
    if (geteuid() != 0) {
        EXPECT_TRUE(check()) << what;
        return;
    }
    // In the child, _exit skips atexit handlers and stdio flushing, so the child never runs
    // gtest's shutdown or reports a second time; only its exit code reaches the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first, because after setuid gives up root the process could no
        // longer change its group. Exit code 2 marks this failure apart from a failed check (1).
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    // A child killed by a signal, such as a crash inside check, fails WIFEXITED and thus the test.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << what << " (2: could not drop privileges)";
}

// The file holds server "h" and port 1. Under mode 000, getting "" and 80 shows nothing was read
// and every default applied.
TEST(ReadSettingsTest, UnreadableFileGivesEveryDefault) {
    TempDir dir;
    std::string path = dir.Write("config.ini", Config("<Server>h</Server><Port>1</Port>"));
    fs::permissions(path, fs::no_perms);
    ExpectAsOrdinaryUser(
        [&] {
            AgentSettings settings = ReadSettings(path);
            return settings.server.empty() && settings.port == 80;
        },
        "mode 000 file was read");
}

// IsConfigMissing checks only that an entry named config.ini exists in the install directory. A
// directory or an empty file of that name counts as present, and a nonexistent install directory
// counts as missing.
TEST(ConfigPresenceTest, AnyEntryNamedConfigIniCounts) {
    TempDir dir;
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(dir.Str());
    EXPECT_TRUE(coordinator.IsConfigMissing());

    fs::create_directory(dir.Str() + "/config.ini");
    EXPECT_FALSE(coordinator.IsConfigMissing());
    // The directory is removed so that the next Write can create a regular file under that name;
    // an ofstream cannot open a directory.
    fs::remove(dir.Str() + "/config.ini");

    dir.Write("config.ini", "");
    EXPECT_FALSE(coordinator.IsConfigMissing());

    CTransferCoordinator elsewhere;
    elsewhere.SetInstallDir(dir.Str() + "/missing/dir");
    EXPECT_TRUE(elsewhere.IsConfigMissing());

    // An install directory that cannot be searched may well hold config.ini: the upload is
    // then attempted (and fails) rather than skipped as if there were no settings.
    fs::create_directory(dir.Str() + "/closed");
    dir.Write("closed/config.ini", Config("<Server>h</Server>"));
    // Mode 0700 grants everything to the owner only. When the test runs as root, the forked child
    // at uid 65534 therefore cannot search the directory. A non-root runner owns the directory and
    // simply finds the file.
    fs::permissions(dir.Str() + "/closed", fs::owner_all);
    ExpectAsOrdinaryUser(
        [&] {
            CTransferCoordinator closed;
            closed.SetInstallDir(dir.Str() + "/closed");
            return !closed.IsConfigMissing();
        },
        "unsearchable install directory counted as without config.ini");
}

} // namespace

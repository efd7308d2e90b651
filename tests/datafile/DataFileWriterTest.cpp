// Golden bytes of the encoders, the headers and small bodies of both kinds of data file. Every
// expectation is written out by hand here; none is produced by the code under test.
#include "TestSupport.h"

#include "datafile/DataFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kxtest::Hex;
using kxtest::ToHex;

namespace {

// Runs one of the text writers into a string stream and returns the bytes, so a case can compare
// them as a string.
std::string Encoded(void (*write)(std::ostream&, const std::string&), const std::string& text) {
    std::ostringstream out;
    write(out, text);
    return out.str();
}

// Captures WriteInt32's output so it can be compared with a hand-written hex string. UInt64Bytes
// below does the same for WriteUInt64.
std::string Int32Bytes(int32_t value) {
    std::ostringstream out;
    WriteInt32(out, value);
    return out.str();
}

std::string UInt64Bytes(uint64_t value) {
    std::ostringstream out;
    WriteUInt64(out, value);
    return out.str();
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Both widths are written lowest byte first. 10012 is 0x271C, which is why the hardware headers
// below hold 1C 27 00 00 as the format version.
TEST(DataFileEncoding, IntegersAreLittleEndian) {
    const struct {
        int32_t value;
        const char* bytes;
    } int32Cases[] = {
        {0, "00 00 00 00"},          {1, "01 00 00 00"},         {-1, "FF FF FF FF"},
        {0x12345678, "78 56 34 12"}, {INT32_MIN, "00 00 00 80"}, {10012, "1C 27 00 00"},
    };
    for (const auto& c : int32Cases)
        EXPECT_EQ(ToHex(Int32Bytes(c.value)), ToHex(Hex(c.bytes))) << c.value;

    const struct {
        uint64_t value;
        const char* bytes;
    } uint64Cases[] = {
        {0, "00 00 00 00 00 00 00 00"},
        {0x0102030405060708ULL, "08 07 06 05 04 03 02 01"},
        {UINT64_MAX, "FF FF FF FF FF FF FF FF"},
        {4000787030016ULL, "00 60 7D 81 A3 03 00 00"}, // a 4 TB disk: 0x3A3817D6000
    };
    for (const auto& c : uint64Cases)
        EXPECT_EQ(ToHex(UInt64Bytes(c.value)), ToHex(Hex(c.bytes))) << c.value;
}

// TimeToFileValue keeps only the low 32 bits of the seconds. Times after 2038 still fit when read
// as unsigned, while 0x100000007 keeps just 7.
TEST(DataFileEncoding, TimesKeepTheirLow32Bits) {
    const struct {
        int64_t seconds;
        const char* bytes;
    } cases[] = {
        {0, "00 00 00 00"},
        {0x7FFFFFFF, "FF FF FF 7F"},    // 2038-01-19 03:14:07 UTC
        {0x80000000LL, "00 00 00 80"},  // one second later
        {2214129600LL, "C0 EF F8 83"},  // 2040-02-29 12:00:00 UTC
        {0x100000007LL, "07 00 00 00"}, // past 2106: only the low bits remain
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(Int32Bytes(TimeToFileValue(c.seconds))), ToHex(Hex(c.bytes))) << c.seconds;
}

// Lengths up to 254 take one byte. From 255 on, the length is FF followed by a two-byte
// little-endian count, so 255 is FF FF 00 and 4094 (0x0FFE) is FF FE 0F. Text is converted to
// Shift-JIS first, with a missing character becoming 3F. The result stops at a NUL and is cut to
// at most 4094 bytes.
TEST(DataFileEncoding, TextLengthFormsConversionAndCut) {
    const std::string a254(254, 'a'), a255(255, 'a'), a4094(4094, 'a'), a5000(5000, 'a');
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"empty", "", Hex("00")},
        {"one byte", "a", Hex("01 61")},
        {"254 bytes, short form", a254, Hex("FE") + a254},
        {"255 bytes, long form", a255, Hex("FF FF 00") + a255},
        {"4094 bytes, kept whole", a4094, Hex("FF FE 0F") + a4094},
        {"5000 bytes, cut to 4094", a5000, Hex("FF FE 0F") + a4094},
        {"Japanese", "日本語", Hex("06 93 FA 96 7B 8C EA")},
        {"backslash and tilde stay ASCII", "C:\\~", Hex("04 43 3A 5C 7E")},
        {"emoji Shift-JIS lacks",
         "a\xF0\x9F\x98\x80"
         "b",
         Hex("03 61 3F 62")},
        {"half-width katakana is one byte", "ｱｲ", Hex("02 B1 B2")},
        {"stops at an embedded NUL (ASCII)", std::string("ab\0cd", 5), Hex("02 61 62")},
        {"stops at an embedded NUL (Japanese)", std::string("日\0本", 7), Hex("02 93 FA")},
        // The cut never splits a two-byte character.
        {"two-byte char across 4094", std::string(4093, 'a') + "日",
         Hex("FF FD 0F") + std::string(4093, 'a')},
        {"two-byte char ending at 4094", std::string(4092, 'a') + "日",
         Hex("FF FE 0F") + std::string(4092, 'a') + Hex("93 FA")},
        {"one-byte kana at 4094", std::string(4093, 'a') + "ｱｲ",
         Hex("FF FE 0F") + std::string(4093, 'a') + Hex("B1")},
        {"all two-byte, 4096 bytes", Repeat("本", 2048),
         Hex("FF FE 0F") + Repeat(Hex("96 7B"), 2047)},
        {"odd offset, 4095 bytes", "a" + Repeat("本", 2047),
         Hex("FF FD 0F") + "a" + Repeat(Hex("96 7B"), 2046)},
    };
    // Worked cuts: 4093 'a' plus a two-byte character makes 4095 bytes, so the character is
    // dropped whole and the length is 4093 (FF FD 0F). 2048 two-byte characters make 4096 bytes;
    // 2047 of them fill exactly 4094.
    for (const auto& c : cases)
        EXPECT_EQ(ToHex(Encoded(WriteText, c.input)), ToHex(c.expected)) << c.name;
}

// Header of the hardware file: host name "host", version "1.0.0.0", times 0x01020304 and
// 2040-02-29 12:00:00 UTC, UUID "U1".
const std::string kHardwareHeader = Hex("04 4B 58 32 30"          // magic
                                        "1C 27 00 00"             // 10012
                                        "00 00 00 00"             // reserved
                                        "04 68 6F 73 74"          // "host"
                                        "0C 00 00 00"             // kind 12
                                        "07 31 2E 30 2E 30 2E 30" // "1.0.0.0"
                                        "05 00 00 00"             // content code 5
                                        "04 03 02 01"             // start
                                        "C0 EF F8 83"             // end, past 2038
                                        "01 00 00 00"             // header flag
                                        "02 55 31");              // "U1"

// Same layout and values as the hardware header, except format version 10004, kind 1 and content
// code 6.
const std::string kSoftwareHeader = Hex("04 4B 58 32 30"
                                        "14 27 00 00" // 10004
                                        "00 00 00 00"
                                        "04 68 6F 73 74"
                                        "01 00 00 00" // kind 1
                                        "07 31 2E 30 2E 30 2E 30"
                                        "06 00 00 00" // content code 6
                                        "04 03 02 01"
                                        "C0 EF F8 83"
                                        "01 00 00 00"
                                        "02 55 31");

// The seven bytes that end every written file, after the closing numbers.
const std::string kTrailer = Hex("4B 58 32 30 45 4F 46");

// Host name "host" and uuid "U1" match the bytes in both header constants. Every other field stays
// empty or zero.
HardwareRecord RecordWithSystem() {
    HardwareRecord record;
    SystemEntry system;
    system.hostName = "host";
    system.uuid = "U1";
    record.systems.push_back(system);
    return record;
}

// Compares the whole file, so any field added, dropped or reordered in the header or the empty
// body changes a byte or the length.
TEST(DataFileWriter, HardwareFileWithOnlyASystemEntry) {
    HardwareRecord record = RecordWithSystem();
    kxtest::TestHWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    // 0x01020304 tests byte order in the start time, which becomes 04 03 02 01. The end time is
    // past 2038.
    manager.SetTimes(0x01020304, 2214129600LL);
    const std::string expected =
        kHardwareHeader + Hex("04 68 6F 73 74 00 00 00 02 55 31") + // first system block
        Hex("00 00 00 00"                                           // cpus
            "00 00 00 00"                                           // memory
            "00 00 00 00"                                           // physical disks
            "00 00 00 00"                                           // logical disks
            "00 00 00 00"                                           // optical drives
            "00 00 00 00"                                           // video
            "00 00 00 00"                                           // network
            "00 00 00 00") +                                        // four-text entries
        Hex("00 00 00 00 00 00 01 31 00 00 00 00") +                // second block, flag "1"
        Hex("00 00 00 00 00 00") +                                  // last login
        Hex("00 00 00 00") +                                        // text-number entries
        Hex("00 00 00 00 00 00 00 00") +
        kTrailer;
    EXPECT_EQ(ToHex(kxtest::WrittenBytes(manager)), ToHex(expected));
}

// Each field gets a distinct short value, so a swapped pair shows up in the hex. The system entry
// is split: host, manufacturer, model, serial and UUID open the body, and the remaining fields
// follow the lists.
TEST(DataFileWriter, HardwareBodyFieldOrder) {
    HardwareRecord record;
    SystemEntry system;
    system.manufacturer = "M";
    system.model = "m";
    system.serialNumber = "S";
    system.osName = "L";
    system.spareText2 = "2";
    system.osInstallDate = "20200102030405";
    system.spareFlag = "0";
    system.collectionName = "c";
    system.domainName = "d";
    system.architecture = "x";
    system.osVersion = "9";
    system.hostName = "h";
    system.uuid = "U";
    record.systems.push_back(system);
    record.cpus.push_back({"C", 2400, 4});
    record.memoryModules.push_back({"M0", 1024});
    record.physicalDisks.push_back({"D", 0x100000000ULL, 0, 2, "", "", "sda extra words"});
    record.logicalDisks.push_back({"/", 0x10, 0x8, 3});
    record.opticalDrives.push_back({"sr0", "DVD"});
    record.videoAdapters.push_back({"V", 1, 2, 3, 4});
    NetworkAdapterEntry nic;
    nic.present = 1;
    nic.description = "e";
    nic.macAddress = "a";
    nic.ipAddress = "1";
    nic.dhcpEnabled = 1;
    nic.wireless = 1;
    record.networkAdapters.push_back(nic);
    record.fourTextEntries.push_back({"1", "2", "3", "4"});
    record.textNumberEntries.push_back({"t", -2});
    record.lastLoginUser = "u";
    // Uses the top bit of the 32-bit time field and is stored as 01 00 00 80.
    record.lastLoginTime = 0x80000001LL;

    kxtest::TestHWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    const std::string body =
        Hex("01 68 01 4D 01 6D 01 53 01 55") +                         // h M m S U
        Hex("01 00 00 00  01 43 60 09 00 00 04 00 00 00") +            // cpu C 2400 4
        Hex("01 00 00 00  02 4D 30 00 04 00 00") +                     // memory M0 1024
        Hex("01 00 00 00  01 44 00 00 00 00 01 00 00 00"               // disk D 4 GiB
            "00 00 00 00 02 00 00 00 00 00 03 73 64 61 00 00 00 00") + // "sda", 0
        Hex("01 00 00 00  01 2F 10 00 00 00 00 00 00 00"               // volume "/"
            "08 00 00 00 00 00 00 00 03 00 00 00 FF FF FF FF") +
        Hex("01 00 00 00  03 73 72 30 03 44 56 44") + // sr0 DVD
        Hex("01 00 00 00  01 56 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00") +
        Hex("01 00 00 00  01 00 00 00 01 65 01 61 01 31 00 00 00 00 00" // nic
            "01 00 00 00 01 00 00 00") +
        Hex("01 00 00 00  01 31 01 32 01 33 01 34 00 00 00 00") + // four texts, 0
        Hex("01 4C 00 01 32 00 00") +                             // L "" "2" "" ""
        Hex("0E 32 30 32 30 30 31 30 32 30 33 30 34 30 35") +     // install date
        Hex("01 30 01 63 01 64 01 78 01 39") +                    // "0" c d x 9
        Hex("01 75 00 01 00 00 80") +                             // u "" time
        Hex("01 00 00 00  01 74 FE FF FF FF") +                   // text-number
        Hex("00 00 00 00 00 00 00 00");
    const std::string bytes = kxtest::WrittenBytes(manager);
    // 5 magic + 4 version + 4 reserved + 2 host "h" + 4 kind + 8 agent version + 4 content code +
    // 4 start + 4 end + 4 flag + 2 uuid "U" = 45. SetTimes is not called, so both times are zero.
    const size_t headerSize = 5 + 8 + 2 + 4 + 8 + 4 + 8 + 4 + 2; // host "h", uuid "U"
    // Checking the total length first makes a longer or shorter body fail here, before the slice
    // comparison.
    ASSERT_EQ(bytes.size(), headerSize + body.size() + 7);
    EXPECT_EQ(ToHex(bytes.substr(headerSize, body.size())), ToHex(body));
    EXPECT_EQ(bytes.substr(bytes.size() - 7), kTrailer);
}

// A disk's device text is stored as its first space-separated word. A text starting with a space
// stores an empty text.
TEST(DataFileWriter, DeviceTextAndFlagText) {
    const struct {
        const char* deviceText;
        const char* stored;
    } devices[] = {{"sda extra", "03 73 64 61"},
                   {"nvme0n1", "07 6E 76 6D 65 30 6E 31"},
                   {" lead", "00"},
                   {"", "00"},
                   {"a b c", "01 61"}};
    for (const auto& d : devices) {
        HardwareRecord record = RecordWithSystem();
        record.physicalDisks.push_back({"", 0, 0, 0, "", "", d.deviceText});
        kxtest::TestHWManager manager(&record);
        const std::string bytes = kxtest::WrittenBytes(manager);
        // The header length varies, so the disk entry is found by search rather than by offset. It
        // is the count 1 and the disk's empty and zero fields, then the stored device text and a
        // 4-byte zero.
        const std::string expected = Hex("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                         "00 00 00 00 00 00") +
                                     Hex(d.stored) + Hex("00 00 00 00");
        EXPECT_NE(bytes.find(expected), std::string::npos) << "deviceText '" << d.deviceText << "'";
    }

    const struct {
        const char* spareFlag;
        const char* flag;
    } flags[] = {{"0", "30"}, {"", "31"}, {"1", "31"}, {"00", "31"}, {"no", "31"}};
    // spareFlag is stored as "0" only when it is exactly "0"; every other value, empty included,
    // becomes "1". The one-letter install date "D" before it and collection name "C" after it
    // locate the flag in the file.
    for (const auto& f : flags) {
        HardwareRecord record = RecordWithSystem();
        record.systems[0].spareFlag = f.spareFlag;
        record.systems[0].osInstallDate = "D";
        record.systems[0].collectionName = "C";
        kxtest::TestHWManager manager(&record);
        const std::string bytes = kxtest::WrittenBytes(manager);
        EXPECT_NE(bytes.find(Hex("01 44 01") + Hex(f.flag) + Hex("01 43")), std::string::npos)
            << "spareFlag '" << f.spareFlag << "'";
    }
}

// Without a system entry, the header's host and UUID and the first system block are empty texts.
// The lists are still written, and the cpu list keeps its one entry.
TEST(DataFileWriter, EmptySystemListStillGivesAReadableLayout) {
    HardwareRecord record; // no system entry, as the property-list path may leave it
    record.cpus.push_back({"C", 1, 1});
    kxtest::TestHWManager hardware(&record);
    hardware.SetAgentVersion("1.0.0.0");
    const std::string header = Hex("04 4B 58 32 30 1C 27 00 00 00 00 00 00 00 0C 00 00 00"
                                   "07 31 2E 30 2E 30 2E 30 05 00 00 00"
                                   "00 00 00 00 00 00 00 00 01 00 00 00 00");
    const std::string body = Hex("00 00 00 00 00") + // first block
                             Hex("01 00 00 00 01 43 01 00 00 00 01 00 00 00") +
                             Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                 "00 00 00 00 00 00 00 00 00 00 00 00") + // six empty lists
                             Hex("00 00 00 00 00 00 01 31 00 00 00 00") + // flag "1"
                             Hex("00 00 00 00 00 00") +                   // zero time
                             Hex("00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(ToHex(kxtest::WrittenBytes(hardware)), ToHex(header + body + kTrailer));

    // The software writer on the same record gives only the header and eight zero bytes: a zero
    // count and the closing zero.
    kxtest::TestSWManager software(&record);
    software.SetAgentVersion("1.0.0.0");
    EXPECT_EQ(ToHex(kxtest::WrittenBytes(software)),
              ToHex(Hex("04 4B 58 32 30 14 27 00 00 00 00 00 00 00 01 00 00 00"
                        "07 31 2E 30 2E 30 2E 30 06 00 00 00"
                        "00 00 00 00 00 00 00 00 01 00 00 00 00") +
                    Hex("00 00 00 00 00 00 00 00") + kTrailer));
}

// Entries are written in list order with duplicates kept. Each entry is a 4-byte time, name, spare
// text 1, version, spare text 2 and a 4-byte number, so a plain "bash" entry takes 19 bytes.
TEST(DataFileWriter, SoftwareFile) {
    HardwareRecord record = RecordWithSystem();
    kxtest::TestSWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    manager.SetTimes(0x01020304, 2214129600LL);
    EXPECT_EQ(ToHex(kxtest::WrittenBytes(manager)),
              ToHex(kSoftwareHeader + Hex("00 00 00 00 00 00 00 00") + kTrailer))
        << "no software: count 0 and the closing 0";

    manager.List().push_back({0, "bash", "", "5.2", "", 0});
    manager.List().push_back({0x80000000LL, "日本語", "s1", "1", "s2", 7});
    // 1700000000 is 0x6553F100, stored as 00 F1 53 65.
    manager.List().push_back({1700000000, "bash", "", "5.2", "", 0});
    const std::string body =
        Hex("03 00 00 00") + Hex("00 00 00 00 04 62 61 73 68 00 03 35 2E 32 00 00 00 00 00") +
        Hex("00 00 00 80 06 93 FA 96 7B 8C EA 02 73 31 01 31 02 73 32"
            "07 00 00 00") +
        Hex("00 F1 53 65 04 62 61 73 68 00 03 35 2E 32 00 00 00 00 00") + Hex("00 00 00 00");
    EXPECT_EQ(ToHex(kxtest::WrittenBytes(manager)), ToHex(kSoftwareHeader + body + kTrailer));
}

TEST(DataFileWriter, HardwareHeader) {
    HardwareRecord record = RecordWithSystem();
    kxtest::TestHWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    manager.SetTimes(0x01020304, 2214129600LL);
    const std::string bytes = kxtest::WrittenBytes(manager);
    EXPECT_EQ(ToHex(bytes.substr(0, kHardwareHeader.size())), ToHex(kHardwareHeader));
    // The host name and UUID appear again in the first system block.
    EXPECT_EQ(ToHex(bytes.substr(kHardwareHeader.size(), 11)),
              ToHex(Hex("04 68 6F 73 74 00 00 00 02 55 31")));
}

TEST(DataFileWriter, WriteErrorIsReported) {
    // A file-size limit makes writes fail part way, like a full disk.
    HardwareRecord record = RecordWithSystem();
    kxtest::ScratchDir dir;
    struct sigaction ignore = {}, previous = {};
    // Ignoring SIGXFSZ keeps the process alive when the size limit is crossed. The write then
    // fails with an error, which the writer must report as filesystem_error.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit oldLimit = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit small = oldLimit;
    // 20 bytes is shorter than any header, so both writers fail before finishing.
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    kxtest::TestHWManager hardware(&record);
    EXPECT_THROW(hardware.WriteDataFile(dir.File("hw.dat")), boost::filesystem::filesystem_error);
    kxtest::TestSWManager software(&record);
    EXPECT_THROW(software.WriteDataFile(dir.File("sw.dat")), boost::filesystem::filesystem_error);
    // The limit and the handler are restored before the last case. That case fails because its
    // directory does not exist, not because of the limit.
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_THROW(software.WriteDataFile("/nonexistent-dir/x.dat"),
                 boost::filesystem::filesystem_error);
}

// The temporary directory is open to everyone: whatever stands at the name already (a planted
// file, a link to somewhere else, even one pointing nowhere yet) is never written.
TEST(DataFileWriter, CreatesOnlyANewOwnerOnlyFile) {
    kxtest::ScratchDir dir;
    const std::string target = dir.File("target");
    kxtest::WriteFile(target, "precious");
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    kxtest::WriteFile(dir.File("planted"), "planted");
    ASSERT_EQ(symlink(target.c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);

    HardwareRecord record = RecordWithSystem();
    kxtest::TestHWManager hardware(&record);
    kxtest::TestSWManager software(&record);
    // Each name already exists: a regular file, a link to an existing file, or a link to nowhere.
    // Both writers must refuse all three, leaving target and planted unchanged and nowhere
    // uncreated.
    for (const char* name : {"planted", "link", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(hardware.WriteDataFile(dir.File(name)), boost::filesystem::filesystem_error);
        EXPECT_THROW(software.WriteDataFile(dir.File(name)), boost::filesystem::filesystem_error);
    }
    EXPECT_EQ(kxtest::ReadFile(target), "precious");
    EXPECT_EQ(kxtest::ReadFile(dir.File("planted")), "planted");
    struct stat st;
    EXPECT_NE(lstat(dir.File("nowhere").c_str(), &st), 0) << "written through a dangling link";

    // A new name: created owner-only whatever the umask.
    const mode_t old = umask(0);
    hardware.WriteDataFile(dir.File("new.dat"));
    umask(old);
    ASSERT_EQ(lstat(dir.File("new.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The first five bytes are the magic's length byte 4 followed by its four letters.
    EXPECT_EQ(kxtest::ReadFile(dir.File("new.dat")).substr(0, 5), "\x04KX20");
}

} // namespace

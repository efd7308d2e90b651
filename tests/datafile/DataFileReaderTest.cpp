// The decoder behind kxdump: a fully populated record survives the round trip, and damaged
// files give one error naming the byte offset instead of a crash.
#include "TestSupport.h"

#include "datafile/DataFileReader.h"

#include "KxdumpFuzzBody.h"

#include <gtest/gtest.h>

#include <random>

using kxtest::Hex;

namespace {

// Lies past 0x7FFFFFFF, so it does not fit a signed 32-bit value. The round trips below read it
// back through unsignedValue and through ISO texts, which show it is not taken as a negative time.
const int64_t kAfter2038 = 2214129600LL; // 2040-02-29 12:00:00 UTC

// Fills every field with a non-default value, so a field the writer drops or the reader misplaces
// shows up as a mismatch. The Japanese texts exercise Shift-JIS conversion in both directions. The
// extremes test the number widths: INT32_MAX memory, UINT64_MAX disk size and -1 video memory.
HardwareRecord FullRecord() {
    HardwareRecord r;
    SystemEntry s;
    s.manufacturer = "メーカー";
    s.model = "Model X";
    s.serialNumber = "SN-1";
    s.osName = "Debian GNU/Linux";
    s.spareText1 = "s1";
    s.spareText2 = "s2";
    s.spareText3 = "s3";
    s.spareText4 = "s4";
    s.osInstallDate = "20240131235959";
    s.spareFlag = "0";
    s.collectionName = "batch7";
    s.domainName = "example.jp";
    s.architecture = "x86_64";
    s.osVersion = "12";
    s.hostName = "ホスト";
    s.uuid = "4C4C4544-0031-3510-8051-B4C04F4A4D32";
    r.systems.push_back(s);
    // Only systems[0] reaches the file. This entry checks that a second one is left out, so the
    // decoded system block holds the first entry's values alone.
    SystemEntry ignored;
    ignored.hostName = "second system entry is not written";
    r.systems.push_back(ignored);
    r.cpus = {{"Intel(R) Xeon(R)", 2400, 8}, {"第2CPU", 3000, 16}};
    r.memoryModules = {{"DIMM 0", 16384}, {"DIMM 1", INT32_MAX}};
    // The first disk's device text has a second word. Only its first word, "nvme0n1", is stored,
    // as the round-trip check expects.
    r.physicalDisks = {{"Samsung SSD", 512110190592ULL, 0, 3, "", "", "nvme0n1 extra"},
                       {"HDD", UINT64_MAX, 0, 1, "", "", "sda"}};
    r.logicalDisks = {{"/", 1ULL << 40, 1ULL << 39, 3}, {"/データ", 5, 0, 3}};
    r.opticalDrives = {{"sr0", "DVD-RW"}, {"sr1", "BD"}};
    r.videoAdapters = {{"VGA", 65536, 1920, 1080, 32}, {"GPU", -1, 3840, 2160, 24}};
    NetworkAdapterEntry n1;
    n1.present = 1;
    n1.description = "eth0";
    n1.macAddress = "00:11:22:33:44:55";
    n1.ipAddress = "192.0.2.10";
    n1.subnetMask = "255.255.255.0";
    n1.gateway = "192.0.2.1";
    n1.dhcpServer = "192.0.2.2";
    n1.dnsServer1 = "192.0.2.3";
    n1.dnsServer2 = "192.0.2.4";
    n1.dhcpEnabled = 1;
    n1.wireless = 0;
    NetworkAdapterEntry n2 = n1;
    // Quotes and a backslash must come back unchanged from the decoder. The random-damage test
    // also sends this record through ToJson.
    n2.description = "wlan0 \"quoted\" \\ back";
    n2.dhcpEnabled = 0;
    n2.wireless = 1;
    r.networkAdapters = {n1, n2};
    r.fourTextEntries = {{"a", "b", "c", "d"}, {"e", "f", "g", "h"}};
    r.textNumberEntries = {{"x", 1}, {"y", -5}};
    r.lastLoginUser = "山田";
    r.lastLoginText = "tty1";
    r.lastLoginTime = kAfter2038;
    return r;
}

// Takes the record by non-const reference because TestHWManager is built on its address. Start and
// end are 61 seconds apart, which gives the end time 12:01:01.
std::string FullHardwareFile(HardwareRecord& record) {
    kxtest::TestHWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    manager.SetTimes(kAfter2038, kAfter2038 + 61);
    return kxtest::WrittenBytes(manager);
}

// The smallest software file, used by the damage tests. DamagedFilesNameTheOffset asserts it is
// exactly 78 bytes, so changing any text or number here shifts every offset in that table.
std::string SmallSoftwareFile() {
    HardwareRecord record;
    record.systems.resize(1);
    record.systems[0].hostName = "h";
    kxtest::TestSWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    manager.List().push_back({1700000000, "bash", "", "5.2", "", 0});
    return kxtest::WrittenBytes(manager);
}

// Puts one entry in cpus, physical disks, logical disks and network adapters. Truncation points
// then fall inside list entries as well as in the header and the closing section.
std::string SmallHardwareFile() {
    HardwareRecord record;
    record.systems.resize(1);
    record.cpus.push_back({"C", 1, 1});
    record.physicalDisks.push_back({"D", 1, 0, 1, "", "", "sda"});
    record.logicalDisks.push_back({"/", 1, 1, 3});
    record.networkAdapters.resize(1);
    kxtest::TestHWManager manager(&record);
    return kxtest::WrittenBytes(manager);
}

TEST(DataFileReader, FullHardwareRecordRoundTrip) {
    HardwareRecord r = FullRecord();
    const DumpValue f = DecodeDataFile(FullHardwareFile(r));
    EXPECT_EQ(f["kind"].text, "hardware");

    const DumpValue& h = f["header"];
    EXPECT_EQ(h["magic"].text, "KX20");
    // 10012 and 12 are the hardware format version and file kind. The software round trip gets
    // 10004 and content code 6 instead.
    EXPECT_EQ(h["formatVersion"].integer, 10012);
    EXPECT_EQ(h["fileKind"].integer, 12);
    EXPECT_EQ(h["contentCode"].integer, 5);
    EXPECT_EQ(h["headerFlag"].integer, 1);
    EXPECT_EQ(h["hostName"].text, "ホスト");
    EXPECT_EQ(h["uuid"].text, r.systems[0].uuid);
    EXPECT_EQ(h["agentVersion"].text, "1.0.0.0");
    // Read as unsignedValue because 2214129600 exceeds INT32_MAX. The ISO text on the next lines
    // confirms the reader did not treat it as negative.
    EXPECT_EQ(h["startTime"].unsignedValue, static_cast<uint64_t>(kAfter2038));
    EXPECT_EQ(h["startTimeIso"].text, "2040-02-29T12:00:00Z");
    EXPECT_EQ(h["endTimeIso"].text, "2040-02-29T12:01:01Z");

    const DumpValue& b = f["body"];
    const SystemEntry& s = r.systems[0];
    const std::pair<const char*, std::string> systemFields[] = {
        {"hostName", s.hostName},
        {"manufacturer", s.manufacturer},
        {"model", s.model},
        {"serialNumber", s.serialNumber},
        {"uuid", s.uuid},
        {"osName", s.osName},
        {"spareText1", s.spareText1},
        {"spareText2", s.spareText2},
        {"spareText3", s.spareText3},
        {"spareText4", s.spareText4},
        {"osInstallDate", s.osInstallDate},
        {"spareFlag", "0"},
        {"collectionName", s.collectionName},
        {"domainName", s.domainName},
        {"architecture", s.architecture},
        {"osVersion", s.osVersion},
    };
    // The decoder lists the system fields in file order, not in the order FullRecord sets them.
    // hostName, manufacturer, model, serialNumber and uuid come first, and the rest follow after
    // the lists. Exactly 16 members means the second system entry added nothing.
    ASSERT_EQ(b["system"].members.size(), 16u);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(b["system"].members[i].first, systemFields[i].first);
        EXPECT_EQ(b["system"].members[i].second.text, systemFields[i].second)
            << systemFields[i].first;
    }

    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(b["cpus"][i]["name"].text, r.cpus[i].name);
        EXPECT_EQ(b["cpus"][i]["clockMHz"].integer, r.cpus[i].clockMHz);
        EXPECT_EQ(b["cpus"][i]["coreCount"].integer, r.cpus[i].coreCount);
        EXPECT_EQ(b["memoryModules"][i]["label"].text, r.memoryModules[i].label);
        EXPECT_EQ(b["memoryModules"][i]["size"].integer, r.memoryModules[i].size);
        const DumpValue& disk = b["physicalDisks"][i];
        EXPECT_EQ(disk["model"].text, r.physicalDisks[i].model);
        EXPECT_EQ(disk["sizeBytes"].unsignedValue, r.physicalDisks[i].sizeBytes);
        EXPECT_EQ(disk["volumeCount"].integer, r.physicalDisks[i].volumeCount);
        // Only the first space-separated word of the disk's device text survives, so "nvme0n1
        // extra" comes back as "nvme0n1".
        EXPECT_EQ(disk["deviceText"].text, i == 0 ? "nvme0n1" : "sda");
        // Neither reserved number comes from the record. The writer puts 0 for a disk here and -1
        // for a volume.
        EXPECT_EQ(disk["reservedNumber"].integer, 0);
        const DumpValue& volume = b["logicalDisks"][i];
        EXPECT_EQ(volume["mountPoint"].text, r.logicalDisks[i].mountPoint);
        EXPECT_EQ(volume["sizeBytes"].unsignedValue, r.logicalDisks[i].sizeBytes);
        EXPECT_EQ(volume["freeBytes"].unsignedValue, r.logicalDisks[i].freeBytes);
        EXPECT_EQ(volume["kind"].integer, 3);
        EXPECT_EQ(volume["reservedNumber"].integer, -1);
        EXPECT_EQ(b["opticalDrives"][i]["deviceName"].text, r.opticalDrives[i].deviceName);
        EXPECT_EQ(b["opticalDrives"][i]["model"].text, r.opticalDrives[i].model);
        const DumpValue& video = b["videoAdapters"][i];
        EXPECT_EQ(video["name"].text, r.videoAdapters[i].name);
        EXPECT_EQ(video["memoryKB"].integer, r.videoAdapters[i].memoryKB);
        EXPECT_EQ(video["width"].integer, r.videoAdapters[i].width);
        EXPECT_EQ(video["height"].integer, r.videoAdapters[i].height);
        EXPECT_EQ(video["bitsPerPixel"].integer, r.videoAdapters[i].bitsPerPixel);
        const DumpValue& nic = b["networkAdapters"][i];
        const NetworkAdapterEntry& n = r.networkAdapters[i];
        EXPECT_EQ(nic["present"].integer, 1);
        EXPECT_EQ(nic["description"].text, n.description);
        EXPECT_EQ(nic["macAddress"].text, n.macAddress);
        EXPECT_EQ(nic["ipAddress"].text, n.ipAddress);
        EXPECT_EQ(nic["subnetMask"].text, n.subnetMask);
        EXPECT_EQ(nic["gateway"].text, n.gateway);
        EXPECT_EQ(nic["dhcpServer"].text, n.dhcpServer);
        EXPECT_EQ(nic["dnsServer1"].text, n.dnsServer1);
        EXPECT_EQ(nic["dnsServer2"].text, n.dnsServer2);
        EXPECT_EQ(nic["dhcpEnabled"].integer, n.dhcpEnabled);
        EXPECT_EQ(nic["wireless"].integer, n.wireless);
        const DumpValue& four = b["fourTextEntries"][i];
        EXPECT_EQ(four["text1"].text + four["text2"].text + four["text3"].text + four["text4"].text,
                  r.fourTextEntries[i].text1 + r.fourTextEntries[i].text2 +
                      r.fourTextEntries[i].text3 + r.fourTextEntries[i].text4);
        EXPECT_EQ(four["reservedNumber"].integer, 0);
        EXPECT_EQ(b["textNumberEntries"][i]["text"].text, r.textNumberEntries[i].text);
        EXPECT_EQ(b["textNumberEntries"][i]["number"].integer, r.textNumberEntries[i].number);
    }
    // Each of the nine lists must hold exactly the two entries FullRecord gives it, so no entry
    // was dropped or invented by the round trip.
    for (const char* list :
         {"cpus", "memoryModules", "physicalDisks", "logicalDisks", "opticalDrives",
          "videoAdapters", "networkAdapters", "fourTextEntries", "textNumberEntries"})
        EXPECT_EQ(b[list].items.size(), 2u) << list;
    EXPECT_EQ(b["lastLoginUser"].text, "山田");
    EXPECT_EQ(b["lastLoginText"].text, "tty1");
    EXPECT_EQ(b["lastLoginTimeIso"].text, "2040-02-29T12:00:00Z");
    // The hardware body ends with two closing numbers. The writer tests show both written as zero.
    ASSERT_EQ(b["closingNumbers"].items.size(), 2u);
}

// Each software entry carries an install time, a name, a version and two spare texts. The second
// entry's time 0 checks that the epoch prints as 1970. A version containing a colon must come back
// as it was written.
TEST(DataFileReader, SoftwareRoundTrip) {
    HardwareRecord record;
    record.systems.resize(1);
    record.systems[0].hostName = "h";
    record.systems[0].uuid = "u";
    kxtest::TestSWManager manager(&record);
    manager.List().push_back({kAfter2038, "日本語パッケージ", "", "1.0-1", "", 0});
    manager.List().push_back({0, "zlib1g", "x", "1:1.2.13", "y", 0});
    const DumpValue f = DecodeDataFile(kxtest::WrittenBytes(manager));
    EXPECT_EQ(f["kind"].text, "software");
    EXPECT_EQ(f["header"]["formatVersion"].integer, 10004);
    EXPECT_EQ(f["header"]["contentCode"].integer, 6);
    EXPECT_EQ(f["header"]["uuid"].text, "u");
    const DumpValue& list = f["body"]["software"];
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list[0]["name"].text, "日本語パッケージ");
    EXPECT_EQ(list[0]["installTimeIso"].text, "2040-02-29T12:00:00Z");
    EXPECT_EQ(list[1]["installTimeIso"].text, "1970-01-01T00:00:00Z");
    EXPECT_EQ(list[1]["version"].text, "1:1.2.13");
    EXPECT_EQ(list[1]["spareText1"].text, "x");
    EXPECT_EQ(list[1]["spareText2"].text, "y");
}

// No input raises an error. 5C and 7E stay backslash and tilde, and B1 B2 are two half-width
// katakana. Anything undecodable becomes U+FFFD, EF BF BD in UTF-8. For 81 20 41, the lead byte
// and its bad trail byte give one U+FFFD together, and decoding resumes at 41, giving "A".
TEST(DataFileReader, ShiftJisDecoding) {
    const struct {
        std::string sjis;
        std::string utf8;
    } cases[] = {
        {Hex("93 FA 96 7B 8C EA"), "日本語"},
        {Hex("5C 7E"), "\\~"},
        {Hex("B1 B2"), "ｱｲ"},
        {Hex("61 93"), "a\xEF\xBF\xBD"},                           // lead byte cut off at the end
        {Hex("80 A0 FF"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // never characters
        {Hex("81 20 41"), "\xEF\xBF\xBD"
                          "A"}, // bad trail byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeShiftJis(c.sjis), c.utf8) << kxtest::ToHex(c.sjis);
}

// Every proper prefix of each file, from 0 bytes up to size minus 1, must raise
// DataFileFormatError. Its offset may not exceed the prefix length, since an offset past the end
// would name a byte the prefix lacks. Any other exception type escapes the catch and fails the
// test.
TEST(DataFileReader, EveryTruncationIsAnError) {
    for (const std::string& file : {SmallSoftwareFile(), SmallHardwareFile()}) {
        // The whole file must decode, so each error caught below comes from the cut alone.
        ASSERT_NO_THROW(DecodeDataFile(file));
        for (size_t length = 0; length < file.size(); ++length) {
            try {
                DecodeDataFile(file.substr(0, length));
                ADD_FAILURE() << "no error for the first " << length << " of " << file.size()
                              << " bytes";
            } catch (const DataFileFormatError& error) {
                EXPECT_LE(error.Offset(), length) << error.what();
            }
        }
    }
}

// Overwrites four bytes starting at at with value, lowest byte first, matching the file's
// little-endian integers. at + 4 must not exceed bytes.size().
void SetInt32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(DataFileReader, DamagedFilesNameTheOffset) {
    // Small software file: header is 5+4+4+2+4+8+4+4+4+4+1 = 44 bytes, the count at 44, the
    // entry at 48 (19 bytes), the closing 0 at 67, the trailer at 71.
    const std::string good = SmallSoftwareFile();
    ASSERT_EQ(good.size(), 78u);
    // 15 is the magic (a length byte plus four letters), plus format version 4, reserved 4, and
    // host name "h" with its length byte 2. The 4-byte file kind starts here.
    const size_t kindAt = 5 + 4 + 4 + 2;
    // Each case damages a copy of the good file. The entry at 48 lays out as: install time 48-51,
    // name length 52 and "bash" 53-56, empty spare text 57, version length 58 and "5.2" 59-61,
    // empty spare text 62, number 63-66. So 0xFF at 52 selects the long length form, whose text
    // would start at 55. A version length of 15 at 58 would run from 59 to 74, past the trailer
    // start at 71.
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        // Where the error must be reported. For a count or a text it is the field's own start,
        // such as 44 for the software count. It is 71 when the trailer is damaged, missing, or
        // left with four bytes by resize(75). It is 78, the end, when bytes follow the trailer.
        size_t offset;
        const char* message;
    } cases[] = {
        {"wrong magic letter", [](std::string& b) { b[1] = 'Q'; }, 0, "wrong magic"},
        {"wrong magic length", [](std::string& b) { b[0] = 5; }, 0, "wrong magic"},
        {"not a data file", [](std::string& b) { b = "hello world, no data file here"; }, 0,
         "wrong magic"},
        {"empty file", [](std::string& b) { b.clear(); }, 0, "truncated"},
        {"unknown kind", [&](std::string& b) { SetInt32(b, kindAt, 7); }, kindAt,
         "unknown file kind 7"},
        {"count beyond the file", [](std::string& b) { SetInt32(b, 44, 1000000); }, 44,
         "count 1000000 of software is beyond the file"},
        {"count far beyond", [](std::string& b) { SetInt32(b, 44, 0x7FFFFFFF); }, 44,
         "beyond the file"},
        {"negative count", [](std::string& b) { SetInt32(b, 44, 0xFFFFFFFF); }, 44,
         "negative count"},
        {"text longer than the file", [](std::string& b) { b[52] = static_cast<char>(0xFF); }, 55,
         "truncated: field software[0].name"},
        {"text running into the trailer", [](std::string& b) { b[58] = 15; }, 59,
         "runs into the trailer at offset 71"},
        {"closing zero missing", [](std::string& b) { b.erase(67, 4); }, 67,
         "misplaced trailer: field closingNumbers[0]"},
        {"trailer damaged", [](std::string& b) { b[77] = 'X'; }, 71, "missing trailer"},
        {"trailer missing", [](std::string& b) { b.resize(71); }, 71, "missing trailer"},
        {"trailer cut short", [](std::string& b) { b.resize(75); }, 71, "truncated trailer"},
        {"bytes after the trailer", [](std::string& b) { b += "abc"; }, 78,
         "3 bytes after the trailer"},
        {"two trailers", [](std::string& b) { b += "KX20EOF"; }, 78, "7 bytes after the trailer"},
        {"bytes before the trailer", [](std::string& b) { b.insert(71, "zz"); }, 71,
         "misplaced trailer: expected here, found at offset 73"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the good file, so damage never accumulates across
        // cases.
        std::string bytes = good;
        c.damage(bytes);
        try {
            DecodeDataFile(bytes);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DataFileFormatError& error) {
            EXPECT_EQ(error.Offset(), c.offset) << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.name << ": " << error.what();
            // rfind with position 0 returning 0 means the message starts with "offset N", so every
            // message names its offset first.
            EXPECT_EQ(std::string(error.what()).rfind("offset " + std::to_string(c.offset), 0), 0u)
                << c.name << ": " << error.what();
        }
    }
}

// The fixed seed 12345 makes every run damage the same bytes, so a failure reproduces. Each of the
// 3000 rounds per file overwrites 1 to 4 random positions with random bytes. A file that still
// decodes must also convert to JSON, and only DataFileFormatError may be thrown.
TEST(DataFileReader, RandomDamageNeverCrashes) {
    HardwareRecord r = FullRecord();
    const std::string files[] = {FullHardwareFile(r), SmallSoftwareFile()};
    std::mt19937 random(12345);
    for (const std::string& good : files) {
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = good;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
                bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
            try {
                const DumpValue decoded = DecodeDataFile(bytes);
                ToJson(decoded);
            } catch (const DataFileFormatError& error) {
                EXPECT_LE(error.Offset(), bytes.size());
            }
        }
    }
}

TEST(DataFileReader, JsonEscapesAndNesting) {
    DumpValue v;
    v.Add("text", DumpValue::Text("a\"b\\c\n\x01日"));
    v.Add("list", DumpValue::Array());
    // Add returns a reference to the stored child, so the items pushed through numbers appear
    // inside v.
    DumpValue& numbers = v.Add("numbers", DumpValue::Array());
    numbers.items.push_back(DumpValue::Integer(-1));
    numbers.items.push_back(DumpValue::Unsigned(UINT64_MAX));
    v.Add("empty", DumpValue());
    EXPECT_EQ(ToJson(v), "{\n"
                         "  \"text\": \"a\\\"b\\\\c\\n\\u0001日\",\n"
                         "  \"list\": [],\n"
                         "  \"numbers\": [\n"
                         "    -1,\n"
                         "    18446744073709551615\n"
                         "  ],\n"
                         "  \"empty\": {}\n"
                         "}");
}

TEST(DataFileReader, SamplesAndFuzzFindingsDecodeOrFailCleanly) {
    // The fuzz target's seeds and the inputs it once crashed on, as an ordinary test.
    size_t replayed = 0;
    // A folder that does not exist is skipped. Together the two folders must still supply more
    // than ten files, so losing the fixtures fails through the final count.
    for (const char* folder : {"samples", "fuzz-crashes"}) {
        const boost::filesystem::path path(std::string(KX_FIXTURE_DIR "/datafile/") + folder);
        if (!boost::filesystem::is_directory(path))
            continue;
        for (boost::filesystem::directory_iterator it(path), end; it != end; ++it) {
            const std::string bytes = kxtest::ReadFile(it->path().string());
            // Passes only if KxdumpFuzz::run lets no exception out, whether the input decodes or
            // is rejected.
            EXPECT_NO_THROW(
                KxdumpFuzz::run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
                << it->path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 10u) << "samples missing";
}

} // namespace

// Decoder of hardware and software data files, for the admin tool kxdump and for tests.
//
// DecodeDataFile walks a whole file field by field and returns it as an ordered tree that
// prints as JSON. Every read is bounds-checked: a damaged file gives a DataFileFormatError
// naming the byte offset, never a crash or a huge allocation.
//
// JSON shape (member order as below; texts decoded from Shift-JIS to UTF-8; times are the
// stored 32 bits read as unsigned seconds since 1970, each followed by "<name>Iso", an
// ISO-8601 UTC text such as "2040-02-29T12:00:00Z"):
//
//   { "file": PATH (added by kxdump), "kind": "hardware" | "software", "size": BYTES,
//     "header": { "magic", "formatVersion", "reservedNumber", "hostName", "fileKind",
//                 "agentVersion", "contentCode", "startTime", "startTimeIso", "endTime",
//                 "endTimeIso", "headerFlag", "uuid" },
//     "body": HARDWARE | SOFTWARE }
//
//   HARDWARE = {
//     "system": { "hostName", "manufacturer", "model", "serialNumber", "uuid", "osName",
//                 "spareText1", "spareText2", "spareText3", "spareText4", "osInstallDate",
//                 "spareFlag" (the stored flag text), "collectionName", "domainName",
//                 "architecture", "osVersion" },
//     "cpus": [ { "name", "clockMHz", "coreCount" } ],
//     "memoryModules": [ { "label", "size" } ],
//     "physicalDisks": [ { "model", "sizeBytes", "spareNumber", "volumeCount", "spareText1",
//                          "spareText2", "deviceText", "reservedNumber" } ],
//     "logicalDisks": [ { "mountPoint", "sizeBytes", "freeBytes", "kind", "reservedNumber" } ],
//     "opticalDrives": [ { "deviceName", "model" } ],
//     "videoAdapters": [ { "name", "memoryKB", "width", "height", "bitsPerPixel" } ],
//     "networkAdapters": [ { "present", "description", "macAddress", "ipAddress",
//                            "subnetMask", "gateway", "dhcpServer", "dnsServer1",
//                            "dnsServer2", "dhcpEnabled", "wireless" } ],
//     "fourTextEntries": [ { "text1", "text2", "text3", "text4", "reservedNumber" } ],
//     "lastLoginUser", "lastLoginText", "lastLoginTime", "lastLoginTimeIso",
//     "textNumberEntries": [ { "text", "number" } ],
//     "closingNumbers": [ 0, 0 ] }
//
//   SOFTWARE = {
//     "software": [ { "installTime", "installTimeIso", "name", "spareText1", "version",
//                     "spareText2", "spareNumber" } ],
//     "closingNumbers": [ 0 ] }
//
// Members that depend on the format version ("deviceText", "reservedNumber" of disks and
// four-text entries, "wireless", the second closing number, "headerFlag" and "uuid") appear
// only when the file's version carries them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct DumpValue {
    enum class Type { Integer, Unsigned, Text, Object, Array };

    Type type = Type::Object;
    int64_t integer = 0;
    uint64_t unsignedValue = 0;
    std::string text; // UTF-8
    std::vector<std::pair<std::string, DumpValue>> members;
    std::vector<DumpValue> items;

    static DumpValue Integer(int64_t value);
    static DumpValue Unsigned(uint64_t value);
    static DumpValue Text(const std::string& utf8);
    static DumpValue Array();

    bool Has(const std::string& name) const;
    // Lookups throw std::out_of_range when absent.
    const DumpValue& operator[](const std::string& name) const;
    const DumpValue& operator[](size_t index) const;
    DumpValue& Add(const std::string& name, DumpValue value);
};

class DataFileFormatError : public std::runtime_error {
public:
    DataFileFormatError(uint64_t offset, const std::string& message);
    uint64_t Offset() const { return offset; }

private:
    uint64_t offset;
};

// Decodes a complete data file held in memory.
DumpValue DecodeDataFile(const std::string& bytes);

// Shift-JIS to UTF-8; bytes that are no Shift-JIS character become U+FFFD. ASCII bytes stay
// ASCII (the writer stores '\' and '~' as 0x5C and 0x7E).
std::string DecodeShiftJis(const std::string& sjis);

// "YYYY-MM-DDThh:mm:ssZ".
std::string FormatIsoTime(int64_t secondsSinceEpoch);

// Pretty-printed JSON, two spaces per level, no trailing newline.
std::string ToJson(const DumpValue& value);

// Decoder of hardware and software data files, for the admin tool kxdump and for tests.
//
// DecodeDataFile walks a whole file field by field and hands each field to a DumpSink as it is
// read: JsonWriter prints it straight away, TreeSink (and the one-argument DecodeDataFile) keeps
// it as an ordered tree. Every read is bounds-checked: a damaged file gives a
// DataFileFormatError naming the byte offset, never a crash or a huge allocation.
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
#include <ostream>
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

// Receives a decoded file in the member order of the JSON shape above. Names are empty for the
// items of an array (and for the outermost value).
class DumpSink {
public:
    virtual ~DumpSink() = default;
    virtual void BeginObject(const std::string& name) = 0;
    virtual void BeginArray(const std::string& name) = 0;
    virtual void End() = 0; // of the innermost open object or array
    virtual void Integer(const std::string& name, int64_t value) = 0;
    virtual void Unsigned(const std::string& name, uint64_t value) = 0;
    virtual void Text(const std::string& name, const std::string& utf8) = 0;
};

// Decodes a complete data file held in memory into the members "kind", "size", "header" and
// "body" of the object the sink has open. On a damaged file the sink has received a part of it
// when the error is thrown: decode once into a DiscardSink first when only whole files may be
// printed.
void DecodeDataFile(const std::string& bytes, DumpSink& sink);

// The same as a tree: an object holding those four members.
DumpValue DecodeDataFile(const std::string& bytes);

class DiscardSink : public DumpSink {
public:
    void BeginObject(const std::string&) override {}
    void BeginArray(const std::string&) override {}
    void End() override {}
    void Integer(const std::string&, int64_t) override {}
    void Unsigned(const std::string&, uint64_t) override {}
    void Text(const std::string&, const std::string&) override {}
};

// Builds the tree of what it receives below `root`, which is an object.
class TreeSink : public DumpSink {
public:
    DumpValue root;

    TreeSink();
    TreeSink(const TreeSink&) = delete;
    TreeSink& operator=(const TreeSink&) = delete;

    void BeginObject(const std::string& name) override;
    void BeginArray(const std::string& name) override;
    void End() override;
    void Integer(const std::string& name, int64_t value) override;
    void Unsigned(const std::string& name, uint64_t value) override;
    void Text(const std::string& name, const std::string& utf8) override;

private:
    DumpValue& Add(const std::string& name, DumpValue value);
    std::vector<DumpValue*> open;
};

// Prints what it receives as pretty-printed JSON, two spaces per level, starting at `depth`
// levels in (for a document that is itself an item of an array), without a trailing newline.
// Output is buffered; it reaches the stream by Flush, and at the latest when the outermost
// value ends.
class JsonWriter : public DumpSink {
public:
    explicit JsonWriter(std::ostream& out, int depth = 0);
    ~JsonWriter() override;
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void BeginObject(const std::string& name) override;
    void BeginArray(const std::string& name) override;
    void End() override;
    void Integer(const std::string& name, int64_t value) override;
    void Unsigned(const std::string& name, uint64_t value) override;
    void Text(const std::string& name, const std::string& utf8) override;
    void Flush();

private:
    void Member(const std::string& name);
    void Indent(size_t depth);

    std::ostream& out;
    const size_t baseDepth;
    std::string buffer;
    std::vector<size_t> counts; // members written so far, per open object or array
    std::vector<bool> inArray;
};

// Sends a tree to a sink, the outermost value under `name`.
void Replay(const DumpValue& value, DumpSink& sink, const std::string& name = "");

// Shift-JIS to UTF-8; bytes that are no Shift-JIS character become U+FFFD. ASCII bytes stay
// ASCII (the writer stores '\' and '~' as 0x5C and 0x7E).
std::string DecodeShiftJis(const std::string& sjis);

// "YYYY-MM-DDThh:mm:ssZ".
std::string FormatIsoTime(int64_t secondsSinceEpoch);

// Pretty-printed JSON, as JsonWriter prints it.
std::string ToJson(const DumpValue& value);

#include "datafile/DataFileReader.h"

#include "datafile/DataFile.h"

#include <cstdio>
#include <ctime>
#include <iconv.h>

namespace {

const int32_t kHardwareKind = 12;
const int32_t kSoftwareKind = 1;
const char kMagic[] = "KX20";
const size_t kTrailerSize = 7;

// Smallest encoded size of one list entry (every text empty), used to reject counts that the
// remaining bytes cannot hold before anything is allocated.
const size_t kMinCpu = 1 + 4 + 4;
const size_t kMinMemory = 1 + 4;
const size_t kMinPhysicalDisk = 1 + 8 + 4 + 4 + 1 + 1;
const size_t kMinLogicalDisk = 1 + 8 + 8 + 4 + 4;
const size_t kMinOptical = 1 + 1;
const size_t kMinVideo = 1 + 4 * 4;
const size_t kMinNetwork = 4 + 8 + 4;
const size_t kMinFourText = 4;
const size_t kMinTextNumber = 1 + 4;
const size_t kMinSoftware = 4 + 4 + 4;

std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        snprintf(buffer, sizeof buffer, "%s%02X", out.empty() ? "" : " ", c);
        out += buffer;
    }
    return out;
}

class ShiftJisDecoder {
public:
    ShiftJisDecoder() : cd(iconv_open("UTF-8", "SHIFT-JIS")) {}
    ~ShiftJisDecoder() {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    ShiftJisDecoder(const ShiftJisDecoder&) = delete;
    ShiftJisDecoder& operator=(const ShiftJisDecoder&) = delete;

    std::string Decode(const std::string& sjis) {
        static const char kReplacement[] = "\xEF\xBF\xBD";
        std::string out;
        size_t pos = 0;
        while (pos < sjis.size()) {
            const unsigned char c = static_cast<unsigned char>(sjis[pos]);
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos;
                continue;
            }
            const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
            const bool kana = c >= 0xA1 && c <= 0xDF;
            const size_t width = lead ? 2 : 1;
            if ((!lead && !kana) || pos + width > sjis.size() || !Convert(sjis, pos, width, out))
                out += kReplacement;
            pos += width;
        }
        return out;
    }

private:
    bool Convert(const std::string& in, size_t pos, size_t width, std::string& out) {
        if (cd == reinterpret_cast<iconv_t>(-1))
            return false;
        char source[2] = {in[pos], width > 1 ? in[pos + 1] : '\0'};
        char target[16];
        char* inPtr = source;
        size_t inLeft = width;
        char* outPtr = target;
        size_t outLeft = sizeof target;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        out.append(target, sizeof target - outLeft);
        return true;
    }

    iconv_t cd;
};

class Cursor {
public:
    explicit Cursor(const std::string& bytes_) : bytes(bytes_), end(bytes_.size()) {
        trailerAtEnd =
            bytes.size() >= kTrailerSize && bytes.compare(bytes.size() - kTrailerSize, kTrailerSize,
                                                          kDataFileTrailer, kTrailerSize) == 0;
        if (trailerAtEnd)
            end = bytes.size() - kTrailerSize;
    }

    size_t Position() const { return pos; }

    int32_t Int32(const std::string& field) {
        const std::string raw = Take(4, field);
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(raw[i]);
        return static_cast<int32_t>(v);
    }

    uint64_t UInt64(const std::string& field) {
        const std::string raw = Take(8, field);
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(raw[i]);
        return v;
    }

    std::string RawText(const std::string& field) {
        size_t n = static_cast<unsigned char>(Take(1, field + " (length)")[0]);
        if (n == 0xFF) {
            const std::string raw = Take(2, field + " (long length)");
            n = static_cast<unsigned char>(raw[0]) | (static_cast<unsigned char>(raw[1]) << 8);
        }
        return Take(n, field);
    }

    std::string Text(const std::string& field) { return decoder.Decode(RawText(field)); }

    // A list count, checked against what the remaining bytes can hold.
    size_t Count(const std::string& list, size_t minEntrySize) {
        const size_t at = pos;
        const int32_t count = Int32(list + " count");
        if (count < 0)
            throw DataFileFormatError(at,
                                      "negative count " + std::to_string(count) + " of " + list);
        const size_t left = end - pos;
        if (static_cast<uint64_t>(count) * minEntrySize > left)
            throw DataFileFormatError(at, "count " + std::to_string(count) + " of " + list +
                                              " is beyond the file: its entries need at least " +
                                              std::to_string(count * minEntrySize) +
                                              " bytes, only " + std::to_string(left) + " left");
        return static_cast<size_t>(count);
    }

    // After the last body field: exactly the trailer must follow, and nothing after it.
    void ExpectTrailer() {
        if (trailerAtEnd && pos == end)
            return;
        if (trailerAtEnd && pos < end) {
            // The file does end in a trailer, but the body stopped short of it.
            const size_t found = bytes.find(std::string(kDataFileTrailer, kTrailerSize), pos);
            if (found == pos)
                throw DataFileFormatError(pos + kTrailerSize,
                                          std::to_string(bytes.size() - pos - kTrailerSize) +
                                              " bytes after the trailer");
            throw DataFileFormatError(pos, "misplaced trailer: expected here, found at offset " +
                                               std::to_string(end));
        }
        const size_t left = bytes.size() - pos;
        if (left >= kTrailerSize &&
            bytes.compare(pos, kTrailerSize, kDataFileTrailer, kTrailerSize) == 0)
            throw DataFileFormatError(pos + kTrailerSize, std::to_string(left - kTrailerSize) +
                                                              " bytes after the trailer");
        if (left > 0 && left < kTrailerSize &&
            std::string(kDataFileTrailer, kTrailerSize).compare(0, left, bytes, pos, left) == 0)
            throw DataFileFormatError(pos, "truncated trailer: " + std::to_string(left) +
                                               " of 7 bytes present");
        throw DataFileFormatError(pos, "missing trailer \"KX20EOF\": found " +
                                           Hex(bytes.substr(pos, kTrailerSize)) +
                                           (left == 0 ? "end of file" : ""));
    }

private:
    std::string Take(size_t n, const std::string& field) {
        if (pos + n > end)
            Overrun(pos, n, field);
        std::string out = bytes.substr(pos, n);
        pos += n;
        return out;
    }

    [[noreturn]] void Overrun(size_t at, size_t n, const std::string& field) {
        if (trailerAtEnd && at + n <= bytes.size())
            throw DataFileFormatError(
                at, "misplaced trailer: field " + field + " (" + std::to_string(n) +
                        " bytes) runs into the trailer at offset " + std::to_string(end));
        throw DataFileFormatError(at, "truncated: field " + field + " needs " + std::to_string(n) +
                                          " bytes, only " + std::to_string(bytes.size() - at) +
                                          " left");
    }

    const std::string& bytes;
    size_t pos = 0;
    size_t end;
    bool trailerAtEnd = false;
    ShiftJisDecoder decoder;
};

DumpValue Time(int32_t stored) {
    return DumpValue::Unsigned(static_cast<uint32_t>(stored));
}

void AddTime(DumpValue& object, const std::string& name, int32_t stored) {
    object.Add(name, Time(stored));
    object.Add(name + "Iso", DumpValue::Text(FormatIsoTime(static_cast<uint32_t>(stored))));
}

std::string Item(const std::string& list, size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

void AddInt(DumpValue& object, Cursor& in, const std::string& prefix, const std::string& name) {
    object.Add(name, DumpValue::Integer(in.Int32(prefix + "." + name)));
}

void AddUInt64(DumpValue& object, Cursor& in, const std::string& prefix, const std::string& name) {
    object.Add(name, DumpValue::Unsigned(in.UInt64(prefix + "." + name)));
}

void AddText(DumpValue& object, Cursor& in, const std::string& prefix, const std::string& name) {
    object.Add(name, DumpValue::Text(in.Text(prefix + "." + name)));
}

void AddTexts(DumpValue& object, Cursor& in, const std::string& prefix,
              std::initializer_list<const char*> names) {
    for (const char* name : names)
        AddText(object, in, prefix, name);
}

DumpValue DecodeHeader(Cursor& in, int32_t& version, int32_t& kind, size_t& kindOffset) {
    DumpValue header;
    header.Add("magic", DumpValue::Text(kMagic));
    version = in.Int32("header.formatVersion");
    header.Add("formatVersion", DumpValue::Integer(version));
    AddInt(header, in, "header", "reservedNumber");
    AddText(header, in, "header", "hostName");
    kindOffset = in.Position();
    kind = in.Int32("header.fileKind");
    header.Add("fileKind", DumpValue::Integer(kind));
    AddText(header, in, "header", "agentVersion");
    AddInt(header, in, "header", "contentCode");
    AddTime(header, "startTime", in.Int32("header.startTime"));
    AddTime(header, "endTime", in.Int32("header.endTime"));
    if (version > kHeaderFlagMinVersion) {
        AddInt(header, in, "header", "headerFlag");
        AddText(header, in, "header", "uuid");
    }
    return header;
}

DumpValue DecodeHardware(Cursor& in, int32_t version) {
    const bool diskDevice = version > 10008;
    const bool secondClosing = version > 10010;
    const bool wireless = version > 10011;

    DumpValue body;
    {
        DumpValue system;
        AddTexts(system, in, "system",
                 {"hostName", "manufacturer", "model", "serialNumber", "uuid"});
        body.Add("system", system);
    }

    DumpValue& cpus = body.Add("cpus", DumpValue::Array());
    for (size_t i = 0, n = in.Count("cpus", kMinCpu); i < n; ++i) {
        const std::string p = Item("cpus", i);
        DumpValue e;
        AddText(e, in, p, "name");
        AddInt(e, in, p, "clockMHz");
        AddInt(e, in, p, "coreCount");
        cpus.items.push_back(std::move(e));
    }

    DumpValue& memory = body.Add("memoryModules", DumpValue::Array());
    for (size_t i = 0, n = in.Count("memoryModules", kMinMemory); i < n; ++i) {
        const std::string p = Item("memoryModules", i);
        DumpValue e;
        AddText(e, in, p, "label");
        AddInt(e, in, p, "size");
        memory.items.push_back(std::move(e));
    }

    DumpValue& disks = body.Add("physicalDisks", DumpValue::Array());
    const size_t diskMin = kMinPhysicalDisk + (diskDevice ? 1 + 4 : 0);
    for (size_t i = 0, n = in.Count("physicalDisks", diskMin); i < n; ++i) {
        const std::string p = Item("physicalDisks", i);
        DumpValue e;
        AddText(e, in, p, "model");
        AddUInt64(e, in, p, "sizeBytes");
        AddInt(e, in, p, "spareNumber");
        AddInt(e, in, p, "volumeCount");
        AddTexts(e, in, p, {"spareText1", "spareText2"});
        if (diskDevice) {
            AddText(e, in, p, "deviceText");
            AddInt(e, in, p, "reservedNumber");
        }
        disks.items.push_back(std::move(e));
    }

    DumpValue& volumes = body.Add("logicalDisks", DumpValue::Array());
    for (size_t i = 0, n = in.Count("logicalDisks", kMinLogicalDisk); i < n; ++i) {
        const std::string p = Item("logicalDisks", i);
        DumpValue e;
        AddText(e, in, p, "mountPoint");
        AddUInt64(e, in, p, "sizeBytes");
        AddUInt64(e, in, p, "freeBytes");
        AddInt(e, in, p, "kind");
        AddInt(e, in, p, "reservedNumber");
        volumes.items.push_back(std::move(e));
    }

    DumpValue& optical = body.Add("opticalDrives", DumpValue::Array());
    for (size_t i = 0, n = in.Count("opticalDrives", kMinOptical); i < n; ++i) {
        DumpValue e;
        AddTexts(e, in, Item("opticalDrives", i), {"deviceName", "model"});
        optical.items.push_back(std::move(e));
    }

    DumpValue& video = body.Add("videoAdapters", DumpValue::Array());
    for (size_t i = 0, n = in.Count("videoAdapters", kMinVideo); i < n; ++i) {
        const std::string p = Item("videoAdapters", i);
        DumpValue e;
        AddText(e, in, p, "name");
        for (const char* name : {"memoryKB", "width", "height", "bitsPerPixel"})
            AddInt(e, in, p, name);
        video.items.push_back(std::move(e));
    }

    DumpValue& network = body.Add("networkAdapters", DumpValue::Array());
    const size_t networkMin = kMinNetwork + (wireless ? 4 : 0);
    for (size_t i = 0, n = in.Count("networkAdapters", networkMin); i < n; ++i) {
        const std::string p = Item("networkAdapters", i);
        DumpValue e;
        AddInt(e, in, p, "present");
        AddTexts(e, in, p,
                 {"description", "macAddress", "ipAddress", "subnetMask", "gateway", "dhcpServer",
                  "dnsServer1", "dnsServer2"});
        AddInt(e, in, p, "dhcpEnabled");
        if (wireless)
            AddInt(e, in, p, "wireless");
        network.items.push_back(std::move(e));
    }

    DumpValue& fourTexts = body.Add("fourTextEntries", DumpValue::Array());
    const size_t fourTextMin = kMinFourText + (diskDevice ? 4 : 0);
    for (size_t i = 0, n = in.Count("fourTextEntries", fourTextMin); i < n; ++i) {
        const std::string p = Item("fourTextEntries", i);
        DumpValue e;
        AddTexts(e, in, p, {"text1", "text2", "text3", "text4"});
        if (diskDevice)
            AddInt(e, in, p, "reservedNumber");
        fourTexts.items.push_back(std::move(e));
    }

    {
        DumpValue& system = body.members[0].second;
        AddTexts(system, in, "system",
                 {"osName", "spareText1", "spareText2", "spareText3", "spareText4", "osInstallDate",
                  "spareFlag", "collectionName", "domainName", "architecture", "osVersion"});
    }
    AddTexts(body, in, "body", {"lastLoginUser", "lastLoginText"});
    AddTime(body, "lastLoginTime", in.Int32("body.lastLoginTime"));

    DumpValue& textNumbers = body.Add("textNumberEntries", DumpValue::Array());
    for (size_t i = 0, n = in.Count("textNumberEntries", kMinTextNumber); i < n; ++i) {
        const std::string p = Item("textNumberEntries", i);
        DumpValue e;
        AddText(e, in, p, "text");
        AddInt(e, in, p, "number");
        textNumbers.items.push_back(std::move(e));
    }

    DumpValue& closing = body.Add("closingNumbers", DumpValue::Array());
    closing.items.push_back(DumpValue::Integer(in.Int32("closingNumbers[0]")));
    if (secondClosing)
        closing.items.push_back(DumpValue::Integer(in.Int32("closingNumbers[1]")));
    return body;
}

DumpValue DecodeSoftware(Cursor& in) {
    DumpValue body;
    DumpValue& list = body.Add("software", DumpValue::Array());
    for (size_t i = 0, n = in.Count("software", kMinSoftware); i < n; ++i) {
        const std::string p = Item("software", i);
        DumpValue e;
        AddTime(e, "installTime", in.Int32(p + ".installTime"));
        AddTexts(e, in, p, {"name", "spareText1", "version", "spareText2"});
        AddInt(e, in, p, "spareNumber");
        list.items.push_back(std::move(e));
    }
    DumpValue& closing = body.Add("closingNumbers", DumpValue::Array());
    closing.items.push_back(DumpValue::Integer(in.Int32("closingNumbers[0]")));
    return body;
}

void CheckMagic(const std::string& bytes) {
    const std::string expected = std::string("\x04") + kMagic;
    const std::string head = bytes.substr(0, expected.size());
    if (head == expected)
        return;
    if (head.size() < expected.size() && expected.compare(0, head.size(), head) == 0)
        throw DataFileFormatError(head.size(), "truncated: the magic needs 5 bytes, the file has " +
                                                   std::to_string(bytes.size()));
    throw DataFileFormatError(0, "wrong magic: expected 04 4B 58 32 30 (\"KX20\"), found " +
                                     Hex(head));
}

void AppendJson(std::string& out, const DumpValue& value, int depth);

void AppendJsonText(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void Indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

void AppendJson(std::string& out, const DumpValue& value, int depth) {
    switch (value.type) {
    case DumpValue::Type::Integer:
        out += std::to_string(value.integer);
        return;
    case DumpValue::Type::Unsigned:
        out += std::to_string(value.unsignedValue);
        return;
    case DumpValue::Type::Text:
        AppendJsonText(out, value.text);
        return;
    case DumpValue::Type::Array:
        if (value.items.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < value.items.size(); ++i) {
            Indent(out, depth + 1);
            AppendJson(out, value.items[i], depth + 1);
            out += i + 1 < value.items.size() ? ",\n" : "\n";
        }
        Indent(out, depth);
        out += ']';
        return;
    case DumpValue::Type::Object:
        if (value.members.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (size_t i = 0; i < value.members.size(); ++i) {
            Indent(out, depth + 1);
            AppendJsonText(out, value.members[i].first);
            out += ": ";
            AppendJson(out, value.members[i].second, depth + 1);
            out += i + 1 < value.members.size() ? ",\n" : "\n";
        }
        Indent(out, depth);
        out += '}';
        return;
    }
}

} // namespace

DumpValue DumpValue::Integer(int64_t value) {
    DumpValue v;
    v.type = Type::Integer;
    v.integer = value;
    return v;
}

DumpValue DumpValue::Unsigned(uint64_t value) {
    DumpValue v;
    v.type = Type::Unsigned;
    v.unsignedValue = value;
    return v;
}

DumpValue DumpValue::Text(const std::string& utf8) {
    DumpValue v;
    v.type = Type::Text;
    v.text = utf8;
    return v;
}

DumpValue DumpValue::Array() {
    DumpValue v;
    v.type = Type::Array;
    return v;
}

bool DumpValue::Has(const std::string& name) const {
    for (const auto& member : members)
        if (member.first == name)
            return true;
    return false;
}

const DumpValue& DumpValue::operator[](const std::string& name) const {
    for (const auto& member : members)
        if (member.first == name)
            return member.second;
    throw std::out_of_range("no member " + name);
}

const DumpValue& DumpValue::operator[](size_t index) const {
    return items.at(index);
}

DumpValue& DumpValue::Add(const std::string& name, DumpValue value) {
    members.emplace_back(name, std::move(value));
    return members.back().second;
}

DataFileFormatError::DataFileFormatError(uint64_t offset_, const std::string& message)
    : std::runtime_error("offset " + std::to_string(offset_) + ": " + message), offset(offset_) {}

DumpValue DecodeDataFile(const std::string& bytes) {
    CheckMagic(bytes);
    Cursor in(bytes);
    in.RawText("header.magic");

    int32_t version = 0;
    int32_t kind = 0;
    size_t kindOffset = 0;
    DumpValue header = DecodeHeader(in, version, kind, kindOffset);

    DumpValue file;
    if (kind == kHardwareKind)
        file.Add("kind", DumpValue::Text("hardware"));
    else if (kind == kSoftwareKind)
        file.Add("kind", DumpValue::Text("software"));
    else
        throw DataFileFormatError(kindOffset, "unknown file kind " + std::to_string(kind) +
                                                  " (expected 12 for hardware or 1 for software)");
    file.Add("size", DumpValue::Unsigned(bytes.size()));
    file.Add("header", std::move(header));
    file.Add("body", kind == kHardwareKind ? DecodeHardware(in, version) : DecodeSoftware(in));
    in.ExpectTrailer();
    return file;
}

std::string DecodeShiftJis(const std::string& sjis) {
    return ShiftJisDecoder().Decode(sjis);
}

std::string FormatIsoTime(int64_t secondsSinceEpoch) {
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm utc = {};
    if (gmtime_r(&t, &utc) == nullptr)
        return std::string();
    char buffer[64];
    strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

std::string ToJson(const DumpValue& value) {
    std::string out;
    AppendJson(out, value, 0);
    return out;
}

/*
 * Decodes a data file back into a neutral stream of named values and renders it as JSON.
 * DecodeDataFile checks the magic and reads the header into a tree, so the file kind can be
 * emitted before the header. It then walks the hardware or software body through a Cursor, which
 * bounds every read by the trailer's position and reports problems as DataFileFormatError with a
 * byte offset. Values go to a DumpSink: TreeSink builds a DumpValue tree, JsonWriter streams
 * indented JSON, and Replay feeds a built tree into any sink, as ToJson does.
 */
#include "datafile/DataFileReader.h"

#include "datafile/DataFile.h"

#include <cstdio>
#include <ctime>
#include <iconv.h>
#include <sstream>

namespace {

// These are the file kinds in the header: 12 decodes as hardware and 1 as software. Any other
// value is rejected.
const int32_t kHardwareKind = 12;
const int32_t kSoftwareKind = 1;
const char kMagic[] = "KX20";
const size_t kTrailerSize = 7;
// Output is handed to the stream in pieces of about this size.
const size_t kJsonBufferSize = 64 * 1024;

// Smallest encoded size of one list entry (every text empty), used to reject counts that the
// remaining bytes cannot hold before anything is allocated.
const size_t kMinCpu = 1 + 4 + 4;
// Each term is one field at its smallest: 1 for an empty text's length byte, 4 for an int32 and 8
// for a uint64.
const size_t kMinMemory = 1 + 4;
// A physical disk is an empty model, its size, two numbers and two empty spare texts.
// DecodeHardwareLists adds 1 + 4 for the device text and number from version 10009.
const size_t kMinPhysicalDisk = 1 + 8 + 4 + 4 + 1 + 1;
const size_t kMinLogicalDisk = 1 + 8 + 8 + 4 + 4;
const size_t kMinOptical = 1 + 1;
const size_t kMinVideo = 1 + 4 * 4;
// A network adapter is the present flag, eight empty texts and the DHCP flag. It takes 4 more
// bytes when the wireless flag is present.
const size_t kMinNetwork = 4 + 8 + 4;
const size_t kMinFourText = 4;
const size_t kMinTextNumber = 1 + 4;
const size_t kMinSoftware = 4 + 4 + 4;

// Produces uppercase two-digit hex separated by single spaces; the 4-byte buffer fits a space, two
// digits and the NUL. Bytes 4B 58, for example, give "4B 58".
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
    // A failed iconv_open leaves cd at (iconv_t)-1. Every non-ASCII character then decodes to the
    // replacement sequence instead of throwing.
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
            // Bytes 0x81–0x9F and 0xE0–0xFC start two-byte characters, and 0xA1–0xDF are
            // single-byte kana. Any other byte, a lead byte with nothing after it, or a pair iconv
            // rejects becomes one replacement sequence, and the walk moves on by the full width.
            // Example: a lone 0x82 as the last byte gives one replacement and ends the loop.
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
        // Resets the conversion state, so one failed character cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The character must convert whole; leftover input counts as a failure.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        out.append(target, sizeof target - outLeft);
        return true;
    }

    iconv_t cd;
};

class Cursor {
public:
    // The trailer is located up front. When the file ends with it, end stops before it, so no body
    // field can read into the trailer bytes.
    explicit Cursor(const std::string& bytes_) : bytes(bytes_), end(bytes_.size()) {
        trailerAtEnd =
            bytes.size() >= kTrailerSize && bytes.compare(bytes.size() - kTrailerSize, kTrailerSize,
                                                          kDataFileTrailer, kTrailerSize) == 0;
        if (trailerAtEnd)
            end = bytes.size() - kTrailerSize;
    }

    size_t Position() const { return pos; }
    void Seek(size_t position) { pos = position; }

    // Little-endian: raw[3] is the most significant byte.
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
        // A length byte below 0xFF is the length itself. 0xFF is followed by a two-byte
        // little-endian length, the long form WriteText uses from 255 bytes; for example, FF 2C 01
        // announces 300 bytes.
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
        // The count is read as a signed int32, so values from 0x80000000 up arrive negative and
        // are refused here.
        if (count < 0)
            throw DataFileFormatError(at,
                                      "negative count " + std::to_string(count) + " of " + list);
        const size_t left = end - pos;
        // The product is computed in 64 bits, so even the largest count cannot overflow it.
        // Example: 1000 CPUs need at least 9000 bytes, so with 500 bytes left the count is refused
        // before any entry is read.
        if (static_cast<uint64_t>(count) * minEntrySize > left)
            throw DataFileFormatError(at, "count " + std::to_string(count) + " of " + list +
                                              " is beyond the file: its entries need at least " +
                                              std::to_string(count * minEntrySize) +
                                              " bytes, only " + std::to_string(left) + " left");
        return static_cast<size_t>(count);
    }

    // After the last body field: exactly the trailer must follow, and nothing after it.
    void ExpectTrailer() {
        // end equals the trailer's offset exactly when the file ends with it, and this is the only
        // accepted case.
        if (trailerAtEnd && pos == end)
            return;
        if (trailerAtEnd && pos < end) {
            // The file does end in a trailer, but the body stopped short of it.
            const size_t found = bytes.find(std::string(kDataFileTrailer, kTrailerSize), pos);
            // A trailer right at the current position, while the file still ends in one, means
            // extra bytes follow the first trailer. Otherwise the body ended early and the trailer
            // sits further on.
            if (found == pos)
                throw DataFileFormatError(pos + kTrailerSize,
                                          std::to_string(bytes.size() - pos - kTrailerSize) +
                                              " bytes after the trailer");
            throw DataFileFormatError(pos, "misplaced trailer: expected here, found at offset " +
                                               std::to_string(end));
        }
        // Here the file does not end with the trailer, so end is the file size. The checks below
        // tell apart a trailer followed by extra bytes, a cut-off trailer and no trailer at all.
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
        // Every read is bounded by end, never by the file size, which keeps the trailer region out
        // of reach.
        if (pos + n > end)
            Overrun(pos, n, field);
        std::string out = bytes.substr(pos, n);
        pos += n;
        return out;
    }

    [[noreturn]] void Overrun(size_t at, size_t n, const std::string& field) {
        // The read would still fit inside the whole file, so it fails only because the trailer
        // lies there. The message therefore blames the trailer's position rather than truncation.
        if (trailerAtEnd && at + n <= bytes.size())
            throw DataFileFormatError(
                at, "misplaced trailer: field " + field + " (" + std::to_string(n) +
                        " bytes) runs into the trailer at offset " + std::to_string(end));
        throw DataFileFormatError(at, "truncated: field " + field + " needs " + std::to_string(n) +
                                          " bytes, only " + std::to_string(bytes.size() - at) +
                                          " left");
    }

    // The cursor keeps a reference, so the bytes must outlive it, as they do in DecodeDataFile.
    const std::string& bytes;
    size_t pos = 0;
    size_t end;
    bool trailerAtEnd = false;
    ShiftJisDecoder decoder;
};

void AddTime(DumpSink& out, const std::string& name, int32_t stored) {
    // The stored int32 is shown as its unsigned 32-bit value and as a UTC time; a stored -1, for
    // example, is shown as 4294967295.
    out.Unsigned(name, static_cast<uint32_t>(stored));
    out.Text(name + "Iso", FormatIsoTime(static_cast<uint32_t>(stored)));
}

std::string Item(const std::string& list, size_t index) {
    return list + "[" + std::to_string(index) + "]";
}

void AddInt(DumpSink& out, Cursor& in, const std::string& prefix, const std::string& name) {
    out.Integer(name, in.Int32(prefix + "." + name));
}

void AddUInt64(DumpSink& out, Cursor& in, const std::string& prefix, const std::string& name) {
    out.Unsigned(name, in.UInt64(prefix + "." + name));
}

void AddText(DumpSink& out, Cursor& in, const std::string& prefix, const std::string& name) {
    out.Text(name, in.Text(prefix + "." + name));
}

void AddTexts(DumpSink& out, Cursor& in, const std::string& prefix,
              std::initializer_list<const char*> names) {
    for (const char* name : names)
        AddText(out, in, prefix, name);
}

// A counted list of objects; `entry` reads the fields of one, given its name for messages.
template <typename Entry>
void AddList(DumpSink& out, Cursor& in, const std::string& list, size_t minEntrySize, Entry entry) {
    out.BeginArray(list);
    // Count checks n against the bytes left before the loop starts. Each element is an object with
    // an empty name, which TreeSink and JsonWriter ignore inside arrays.
    for (size_t i = 0, n = in.Count(list, minEntrySize); i < n; ++i) {
        out.BeginObject("");
        entry(Item(list, i));
        out.End();
    }
    out.End();
}

// Into a tree: the file kind is in the middle of the header, and it is printed before it.
DumpValue DecodeHeader(Cursor& in, int32_t& version, int32_t& kind, size_t& kindOffset) {
    TreeSink header;
    // The magic is recorded as the constant because DecodeDataFile has already checked and skipped
    // it.
    header.Text("magic", kMagic);
    version = in.Int32("header.formatVersion");
    header.Integer("formatVersion", version);
    AddInt(header, in, "header", "reservedNumber");
    AddText(header, in, "header", "hostName");
    // The offset is remembered so that an unknown kind can be reported at the kind field itself.
    kindOffset = in.Position();
    kind = in.Int32("header.fileKind");
    header.Integer("fileKind", kind);
    AddText(header, in, "header", "agentVersion");
    AddInt(header, in, "header", "contentCode");
    AddTime(header, "startTime", in.Int32("header.startTime"));
    AddTime(header, "endTime", in.Int32("header.endTime"));
    // The same rule as WriteHeader applies: these two fields exist only above version 10003.
    if (version > kHeaderFlagMinVersion) {
        AddInt(header, in, "header", "headerFlag");
        AddText(header, in, "header", "uuid");
    }
    return std::move(header.root);
}

// The lists between the two halves of the system entry.
void DecodeHardwareLists(Cursor& in, int32_t version, DumpSink& out) {
    // These are fields added in later formats. The physical-disk device text and number and the
    // four-text number come from version 10009, and the wireless flag from 10012.
    const bool diskDevice = version > 10008;
    const bool wireless = version > 10011;

    AddList(out, in, "cpus", kMinCpu, [&](const std::string& p) {
        AddText(out, in, p, "name");
        AddInt(out, in, p, "clockMHz");
        AddInt(out, in, p, "coreCount");
    });
    AddList(out, in, "memoryModules", kMinMemory, [&](const std::string& p) {
        AddText(out, in, p, "label");
        AddInt(out, in, p, "size");
    });
    // Minimum entry sizes follow the version, so Count checks against the entries as they are
    // actually laid out.
    const size_t diskMin = kMinPhysicalDisk + (diskDevice ? 1 + 4 : 0);
    AddList(out, in, "physicalDisks", diskMin, [&](const std::string& p) {
        AddText(out, in, p, "model");
        AddUInt64(out, in, p, "sizeBytes");
        AddInt(out, in, p, "spareNumber");
        AddInt(out, in, p, "volumeCount");
        AddTexts(out, in, p, {"spareText1", "spareText2"});
        if (diskDevice) {
            AddText(out, in, p, "deviceText");
            AddInt(out, in, p, "reservedNumber");
        }
    });
    AddList(out, in, "logicalDisks", kMinLogicalDisk, [&](const std::string& p) {
        AddText(out, in, p, "mountPoint");
        AddUInt64(out, in, p, "sizeBytes");
        AddUInt64(out, in, p, "freeBytes");
        AddInt(out, in, p, "kind");
        AddInt(out, in, p, "reservedNumber");
    });
    AddList(out, in, "opticalDrives", kMinOptical, [&](const std::string& p) {
        AddTexts(out, in, p, {"deviceName", "model"});
    });
    AddList(out, in, "videoAdapters", kMinVideo, [&](const std::string& p) {
        AddText(out, in, p, "name");
        for (const char* name : {"memoryKB", "width", "height", "bitsPerPixel"})
            AddInt(out, in, p, name);
    });
    const size_t networkMin = kMinNetwork + (wireless ? 4 : 0);
    AddList(out, in, "networkAdapters", networkMin, [&](const std::string& p) {
        AddInt(out, in, p, "present");
        AddTexts(out, in, p,
                 {"description", "macAddress", "ipAddress", "subnetMask", "gateway", "dhcpServer",
                  "dnsServer1", "dnsServer2"});
        AddInt(out, in, p, "dhcpEnabled");
        if (wireless)
            AddInt(out, in, p, "wireless");
    });
    const size_t fourTextMin = kMinFourText + (diskDevice ? 4 : 0);
    AddList(out, in, "fourTextEntries", fourTextMin, [&](const std::string& p) {
        AddTexts(out, in, p, {"text1", "text2", "text3", "text4"});
        if (diskDevice)
            AddInt(out, in, p, "reservedNumber");
    });
}

void DecodeHardware(Cursor& in, int32_t version, DumpSink& out) {
    // The file holds the system entry in two halves with the lists between them; it is printed
    // as one object before the lists, so the second half is read first and the lists after it.
    out.BeginObject("system");
    // Reads the first half of the system entry.
    AddTexts(out, in, "system", {"hostName", "manufacturer", "model", "serialNumber", "uuid"});
    const size_t listsAt = in.Position();
    // The lists must be parsed to learn where the second half starts, and the discard sink drops
    // what they produce. They are parsed again below, so their counts are checked twice.
    DiscardSink skip;
    DecodeHardwareLists(in, version, skip);
    AddTexts(out, in, "system",
             {"osName", "spareText1", "spareText2", "spareText3", "spareText4", "osInstallDate",
              "spareFlag", "collectionName", "domainName", "architecture", "osVersion"});
    out.End();
    const size_t afterSystem = in.Position();
    // Goes back to the lists, this time into the real output. It then moves past the system entry,
    // to where the remaining body fields start.
    in.Seek(listsAt);
    DecodeHardwareLists(in, version, out);
    in.Seek(afterSystem);

    AddTexts(out, in, "body", {"lastLoginUser", "lastLoginText"});
    AddTime(out, "lastLoginTime", in.Int32("body.lastLoginTime"));
    AddList(out, in, "textNumberEntries", kMinTextNumber, [&](const std::string& p) {
        AddText(out, in, p, "text");
        AddInt(out, in, p, "number");
    });
    out.BeginArray("closingNumbers");
    out.Integer("", in.Int32("closingNumbers[0]"));
    // closingNumbers has a second value only from version 10011.
    if (version > 10010)
        out.Integer("", in.Int32("closingNumbers[1]"));
    out.End();
}

void DecodeSoftware(Cursor& in, DumpSink& out) {
    AddList(out, in, "software", kMinSoftware, [&](const std::string& p) {
        AddTime(out, "installTime", in.Int32(p + ".installTime"));
        AddTexts(out, in, p, {"name", "spareText1", "version", "spareText2"});
        AddInt(out, in, p, "spareNumber");
    });
    out.BeginArray("closingNumbers");
    out.Integer("", in.Int32("closingNumbers[0]"));
    out.End();
}

void CheckMagic(const std::string& bytes) {
    // The magic is stored as a text, so the file must start with its length byte 4 followed by
    // "KX20".
    const std::string expected = std::string("\x04") + kMagic;
    const std::string head = bytes.substr(0, expected.size());
    if (head == expected)
        return;
    // A file shorter than five bytes that matches as far as it goes is reported as truncated, not
    // as a wrong magic.
    if (head.size() < expected.size() && expected.compare(0, head.size(), head) == 0)
        throw DataFileFormatError(head.size(), "truncated: the magic needs 5 bytes, the file has " +
                                                   std::to_string(bytes.size()));
    throw DataFileFormatError(0, "wrong magic: expected 04 4B 58 32 30 (\"KX20\"), found " +
                                     Hex(head));
}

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
    // This is a linear search; with duplicate names the first one wins.
    for (const auto& member : members)
        if (member.first == name)
            return true;
    return false;
}

const DumpValue& DumpValue::operator[](const std::string& name) const {
    for (const auto& member : members)
        if (member.first == name)
            return member.second;
    // A missing name throws, as does an out-of-range index below through at().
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

void DecodeDataFile(const std::string& bytes, DumpSink& out) {
    CheckMagic(bytes);
    Cursor in(bytes);
    // Skips the magic's five bytes, which CheckMagic has already checked.
    in.RawText("header.magic");

    int32_t version = 0;
    int32_t kind = 0;
    size_t kindOffset = 0;
    // The header is built as a tree first because the sink receives "kind" and "size" before
    // "header", while the kind is read from the middle of the header.
    const DumpValue header = DecodeHeader(in, version, kind, kindOffset);
    if (kind == kHardwareKind)
        out.Text("kind", "hardware");
    else if (kind == kSoftwareKind)
        out.Text("kind", "software");
    else
        throw DataFileFormatError(kindOffset, "unknown file kind " + std::to_string(kind) +
                                                  " (expected 12 for hardware or 1 for software)");
    out.Unsigned("size", bytes.size());
    Replay(header, out, "header");
    out.BeginObject("body");
    if (kind == kHardwareKind)
        DecodeHardware(in, version, out);
    else
        DecodeSoftware(in, out);
    out.End();
    // The trailer check runs only after the whole body, so body errors are reported first.
    in.ExpectTrailer();
}

DumpValue DecodeDataFile(const std::string& bytes) {
    TreeSink tree;
    DecodeDataFile(bytes, tree);
    return std::move(tree.root);
}

std::string DecodeShiftJis(const std::string& sjis) {
    // A decoder, and with it an iconv descriptor, is opened on each call.
    return ShiftJisDecoder().Decode(sjis);
}

std::string FormatIsoTime(int64_t secondsSinceEpoch) {
    const time_t t = static_cast<time_t>(secondsSinceEpoch);
    struct tm utc = {};
    // gmtime_r fails for times outside the range of struct tm, and the result is then empty.
    if (gmtime_r(&t, &utc) == nullptr)
        return std::string();
    char buffer[64];
    strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// The root stays at the bottom of the open stack. End never pops it, so extra End calls are
// harmless.
TreeSink::TreeSink() : open{&root} {}

DumpValue& TreeSink::Add(const std::string& name, DumpValue value) {
    // Values always go into the innermost open container. Pointers kept on open stay valid because
    // only that innermost container ever grows, so its ancestors' vectors are never reallocated
    // while it is open.
    DumpValue& parent = *open.back();
    // Inside an array the name is dropped and the value is appended as an item.
    if (parent.type != DumpValue::Type::Array)
        return parent.Add(name, std::move(value));
    parent.items.push_back(std::move(value));
    return parent.items.back();
}

void TreeSink::BeginObject(const std::string& name) {
    open.push_back(&Add(name, DumpValue()));
}

void TreeSink::BeginArray(const std::string& name) {
    open.push_back(&Add(name, DumpValue::Array()));
}

void TreeSink::End() {
    if (open.size() > 1)
        open.pop_back();
}

void TreeSink::Integer(const std::string& name, int64_t value) {
    Add(name, DumpValue::Integer(value));
}

void TreeSink::Unsigned(const std::string& name, uint64_t value) {
    Add(name, DumpValue::Unsigned(value));
}

void TreeSink::Text(const std::string& name, const std::string& utf8) {
    Add(name, DumpValue::Text(utf8));
}

JsonWriter::JsonWriter(std::ostream& out_, int depth)
    : out(out_), baseDepth(depth > 0 ? static_cast<size_t>(depth) : 0) {}

JsonWriter::~JsonWriter() {
    Flush();
}

void JsonWriter::Flush() {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
}

void JsonWriter::Indent(size_t depth) {
    buffer.append(depth * 2, ' ');
}

void JsonWriter::Member(const std::string& name) {
    // At top level there is no separator and no name, so the value is written bare.
    if (counts.empty())
        return;
    // The first member of a container goes on a new line and later ones after a comma, and the
    // container's count rises with each. Indentation is two spaces per level, starting from
    // baseDepth.
    buffer += counts.back()++ == 0 ? "\n" : ",\n";
    Indent(baseDepth + counts.size());
    if (!inArray.back()) {
        AppendJsonText(buffer, name);
        buffer += ": ";
    }
}

void JsonWriter::BeginObject(const std::string& name) {
    Member(name);
    buffer += '{';
    counts.push_back(0);
    inArray.push_back(false);
}

void JsonWriter::BeginArray(const std::string& name) {
    Member(name);
    buffer += '[';
    counts.push_back(0);
    inArray.push_back(true);
}

void JsonWriter::End() {
    if (counts.empty())
        return;
    const bool array = inArray.back();
    const size_t members = counts.back();
    counts.pop_back();
    inArray.pop_back();
    // An empty container closes on the same line, as {} or [].
    if (members > 0) {
        buffer += '\n';
        Indent(baseDepth + counts.size());
    }
    buffer += array ? ']' : '}';
    // Buffered text reaches the stream when the outermost container closes, once the buffer
    // reaches 64 KiB, or in the destructor.
    if (counts.empty() || buffer.size() >= kJsonBufferSize)
        Flush();
}

void JsonWriter::Integer(const std::string& name, int64_t value) {
    Member(name);
    buffer += std::to_string(value);
}

void JsonWriter::Unsigned(const std::string& name, uint64_t value) {
    Member(name);
    buffer += std::to_string(value);
}

void JsonWriter::Text(const std::string& name, const std::string& utf8) {
    Member(name);
    AppendJsonText(buffer, utf8);
    // A long text can push the buffer past the limit on its own, so texts flush too.
    if (buffer.size() >= kJsonBufferSize)
        Flush();
}

void Replay(const DumpValue& value, DumpSink& sink, const std::string& name) {
    // Replays a tree into a sink with the same calls that built it, with members in their stored
    // order.
    switch (value.type) {
    case DumpValue::Type::Integer:
        sink.Integer(name, value.integer);
        return;
    case DumpValue::Type::Unsigned:
        sink.Unsigned(name, value.unsignedValue);
        return;
    case DumpValue::Type::Text:
        sink.Text(name, value.text);
        return;
    case DumpValue::Type::Array:
        sink.BeginArray(name);
        for (const DumpValue& item : value.items)
            Replay(item, sink);
        sink.End();
        return;
    case DumpValue::Type::Object:
        sink.BeginObject(name);
        for (const auto& member : value.members)
            Replay(member.second, sink, member.first);
        sink.End();
        return;
    }
}

std::string ToJson(const DumpValue& value) {
    std::ostringstream out;
    {
        JsonWriter writer(out);
        Replay(value, writer);
    }
    return out.str();
}

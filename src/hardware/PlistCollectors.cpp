#include "hardware/PlistCollectors.h"

#include "hardware/LinuxParsers.h"
#include "util/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

template <class T> const T *Find(const Plist::dictionary_type &dict, const char *key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : boost::any_cast<T>(&it->second);
}

std::string StringOf(const Plist::dictionary_type &dict, const char *key) {
    const std::string *value = Find<std::string>(dict, key);
    return value ? *value : std::string();
}

long LongOf(const Plist::dictionary_type &dict, const char *key) {
    const long *value = Find<long>(dict, key);
    return value ? *value : 0;
}

const Plist::dictionary_type *AsDictionary(const boost::any &value) {
    return boost::any_cast<Plist::dictionary_type>(&value);
}

// The array under `key` when it has elements, else null.
const Plist::array_type *NonEmptyArray(const Plist::dictionary_type &dict, const char *key) {
    const Plist::array_type *array = Find<Plist::array_type>(dict, key);
    return array && !array->empty() ? array : nullptr;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int32_t SaturateInt32(int64_t value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The leading number of `text` times `factor`, saturated to the 32-bit range the data file holds.
int32_t ScaledInt32(const std::string &text, int64_t factor) {
    const int64_t value = ToInt64(text);
    if (value > INT32_MAX / factor)
        return INT32_MAX;
    if (value < INT32_MIN / factor)
        return INT32_MIN;
    return static_cast<int32_t>(value * factor);
}

// Like ScaledInt32, but the leading number may carry a fraction after '.' or ',' (reports use
// the decimal mark of the machine's language: "2.8 GHz", "1,4 GHz"); the product is rounded to
// the nearest whole unit. Parsed by hand: strtod would follow the process's numeric locale.
int32_t ScaledDecimalInt32(const std::string &text, int64_t factor) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    // Anything past this no longer fits the field whatever the factor.
    const int64_t kCap = int64_t(INT32_MAX) + 1;
    int64_t whole = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        whole = std::min(kCap, whole * 10 + (text[pos++] - '0'));
    }
    int64_t fraction = 0;
    int64_t scale = 1;
    if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && IsDigit(text[pos + 1])) {
        // Twelve digits are far more than any report gives and keep the product in range.
        for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos) {
            if (scale < 1000000000000) {
                fraction = fraction * 10 + (text[pos] - '0');
                scale *= 10;
            }
        }
    }
    const int64_t magnitude = whole * factor + (fraction * factor + scale / 2) / scale;
    return SaturateInt32(negative ? -magnitude : magnitude);
}

// Searches `text` for literals and runs of digits in a fixed order, such as
// {"", "D", " x ", "D"} for "(\d+) x (\d+)". Each "D" takes the longest run of digits, which is
// what the regular expression does because every literal after a run starts with a non-digit.
// Done by hand because std::regex recurses once per character and a long line from a damaged
// report would overflow the stack; this scan is linear.
class DigitPattern {
public:
    explicit DigitPattern(std::vector<std::string> parts) : parts_(std::move(parts)) {}

    // On a match, the digit runs in order.
    bool Search(const std::string &text, std::vector<std::string> &groups) const {
        const bool startsWithDigits = parts_.front() == "D";
        for (size_t start = 0; start < text.size(); ++start) {
            // A match inside a run of digits implies one at the run's start, which is further
            // left; skipping those keeps the scan linear.
            if (startsWithDigits && start > 0 && IsDigit(text[start - 1]))
                continue;
            if (MatchAt(text, start, groups))
                return true;
        }
        return false;
    }

private:
    bool MatchAt(const std::string &text, size_t pos, std::vector<std::string> &groups) const {
        groups.clear();
        for (const std::string &part : parts_) {
            if (part == "D") {
                size_t end = pos;
                while (end < text.size() && IsDigit(text[end]))
                    ++end;
                if (end == pos)
                    return false;
                groups.push_back(text.substr(pos, end - pos));
                pos = end;
            } else {
                if (text.compare(pos, part.size(), part) != 0)
                    return false;
                pos += part.size();
            }
        }
        return true;
    }

    std::vector<std::string> parts_;
};

const DigitPattern kProcessorCounts({"proc ", "D", ":", "D", ":", "D"});
const DigitPattern kResolution({"D", " x ", "D"});
const DigitPattern kColorDepth({"D", "-Bit Color"});

bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// Each element of `items` that is a dictionary with an "_items" array holds the entries:
// memory slot groups and disk controllers share this shape.
template <class Visit> void ForEachGroupedDictionary(const Plist::array_type &items, Visit visit) {
    for (const boost::any &item : items) {
        const Plist::dictionary_type *group = AsDictionary(item);
        if (!group)
            continue;
        const Plist::array_type *members = Find<Plist::array_type>(*group, "_items");
        if (!members)
            continue;
        for (const boost::any &member : *members) {
            if (const Plist::dictionary_type *dict = AsDictionary(member))
                visit(*dict);
        }
    }
}

const Plist::dictionary_type *FirstItem(const boost::any &root) {
    const Plist::array_type *items = ReportItems(root);
    if (!items || items->empty())
        return nullptr;
    return AsDictionary(items->front());
}

} // namespace

const Plist::array_type *ReportItems(const boost::any &root) {
    const Plist::array_type *top = boost::any_cast<Plist::array_type>(&root);
    if (!top || top->empty())
        return nullptr;
    const Plist::dictionary_type *report = AsDictionary(top->front());
    if (!report)
        return nullptr;
    return Find<Plist::array_type>(*report, "_items");
}

bool ReportHasChipType(const boost::any &hardwareRoot) {
    const Plist::dictionary_type *hardware = FirstItem(hardwareRoot);
    return hardware && Find<std::string>(*hardware, "chip_type");
}

int32_t ClockMHzFromSpeed(const std::string &speed) {
    if (speed.find("GHz") != std::string::npos)
        return ScaledDecimalInt32(speed, 1000);
    if (speed.find("MHz") != std::string::npos)
        return ScaledDecimalInt32(speed, 1);
    return 0;
}

int32_t MemorySizeKiB(const std::string &size) {
    if (size.find("GB") != std::string::npos)
        return ScaledInt32(size, 1048576);
    if (size.find("MB") != std::string::npos)
        return ScaledInt32(size, 1024);
    return 0;
}

long TotalCores(const Plist::dictionary_type &hardware) {
    if (const long *count = Find<long>(hardware, "number_processors"))
        return *count;
    if (const std::string *text = Find<std::string>(hardware, "number_processors")) {
        std::vector<std::string> groups;
        if (kProcessorCounts.Search(*text, groups))
            return static_cast<long>(ToInt64(groups[0]));
    }
    return 1;
}

bool ParseHardwareReport(const boost::any &root, bool chipTypeMode, SystemEntry &system,
                         std::vector<CpuEntry> &cpus) {
    const Plist::dictionary_type *hardware = FirstItem(root);
    if (!hardware)
        return false;
    system.manufacturer = "Apple Inc.";
    system.model = StringOf(*hardware, "machine_name");
    system.serialNumber = StringOf(*hardware, "serial_number");
    system.uuid = StringOf(*hardware, "platform_UUID");

    const long totalCores = TotalCores(*hardware);
    const long *packagesValue = Find<long>(*hardware, "packages");
    const long packages = packagesValue ? *packagesValue : 1;
    CpuEntry cpu;
    cpu.name = StringOf(*hardware, chipTypeMode ? "chip_type" : "cpu_type");
    cpu.clockMHz = ClockMHzFromSpeed(StringOf(*hardware, "current_processor_speed"));
    // Saturated like every other 32-bit field: a count beyond the range must not wrap to a
    // small plausible one.
    if (packages > 0)
        cpu.coreCount = SaturateInt32(totalCores / packages);
    // A damaged report must not make us build millions of entries; no machine has more sockets.
    const long kMaxPackages = 1024;
    for (long i = 0; i < packages && i < kMaxPackages; ++i)
        cpus.push_back(cpu);
    return true;
}

void ParseProductInfo(std::istream &os, SystemEntry &system) {
    std::string line;
    while (std::getline(os, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key must be the whole word: newer systems add "ProductVersionExtra" after
        // "ProductVersion", which would otherwise replace the version with "(a)".
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (StartsWith(line, "ProductName") && key == "ProductName")
            system.osName = value;
        else if (StartsWith(line, "ProductVersion") && key == "ProductVersion")
            system.osVersion = value;
    }
}

void ParseMemoryReport(const boost::any &root, bool chipTypeMode,
                       std::vector<MemoryEntry> &modules) {
    const Plist::array_type *items = ReportItems(root);
    if (!items)
        return;
    if (chipTypeMode) {
        // One item describes the whole memory; a report without it (or with another type
        // there) adds nothing.
        const Plist::dictionary_type *memory = FirstItem(root);
        if (!memory)
            return;
        MemoryEntry entry;
        entry.label = StringOf(*memory, "dimm_type");
        entry.size = MemorySizeKiB(StringOf(*memory, "SPMemoryDataType"));
        modules.push_back(entry);
        return;
    }
    ForEachGroupedDictionary(*items, [&](const Plist::dictionary_type &module) {
        MemoryEntry entry;
        entry.label = StringOf(module, "_name");
        entry.size = MemorySizeKiB(StringOf(module, "dimm_size"));
        modules.push_back(entry);
    });
}

void ParseDiskReport(const boost::any &root, std::vector<PhysicalDiskEntry> &disks) {
    const Plist::array_type *items = ReportItems(root);
    if (!items)
        return;
    ForEachGroupedDictionary(*items, [&](const Plist::dictionary_type &disk) {
        PhysicalDiskEntry entry;
        entry.model = StringOf(disk, "_name");
        entry.sizeBytes = static_cast<uint64_t>(LongOf(disk, "size_in_bytes"));
        if (const Plist::array_type *volumes = Find<Plist::array_type>(disk, "volumes"))
            entry.volumeCount = static_cast<int32_t>(volumes->size());
        if (!entry.model.empty())
            disks.push_back(entry);
    });
}

void ParseVolumeReport(const boost::any &root, std::vector<LogicalDiskEntry> &volumes) {
    const Plist::array_type *items = ReportItems(root);
    if (!items)
        return;
    for (const boost::any &item : *items) {
        const Plist::dictionary_type *volume = AsDictionary(item);
        if (!volume)
            continue;
        LogicalDiskEntry entry;
        entry.mountPoint = StringOf(*volume, "mount_point");
        entry.sizeBytes = static_cast<uint64_t>(LongOf(*volume, "size_in_bytes"));
        entry.freeBytes = static_cast<uint64_t>(LongOf(*volume, "free_space_in_bytes"));
        entry.kind = 3;
        volumes.push_back(entry);
    }
}

void ParseDisplayText(std::istream &video, std::vector<VideoEntry> &adapters) {
    // One entry per "Chipset Model" line, holding only what that adapter's own lines say: a
    // second card without a VRAM line has no memory of its own to report, and Apple-silicon
    // machines print no depth line at all (depth 0). Of several displays on one adapter, the
    // first resolution and the first depth count.
    VideoEntry current;
    bool open = false;
    bool haveResolution = false;
    bool haveDepth = false;
    std::string line;
    std::vector<std::string> groups;
    while (std::getline(video, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (StartsWith(key, "Chipset Model")) {
            if (open)
                adapters.push_back(current);
            current = VideoEntry();
            current.name = value;
            open = true;
            haveResolution = haveDepth = false;
        } else if (!open) {
            continue; // lines before the first adapter belong to none
        } else if (StartsWith(key, "VRAM")) {
            // Megabytes as a rule; large cards say "2 GB", which must not read as 2 MB.
            const bool gigabytes = value.find("GB") != std::string::npos;
            current.memoryKB = ScaledInt32(value, gigabytes ? 1048576 : 1024);
        } else if (StartsWith(key, "Resolution")) {
            if (!haveResolution && kResolution.Search(value, groups)) {
                current.width = ToInt32(groups[0]);
                current.height = ToInt32(groups[1]);
                haveResolution = true;
            }
        } else if (StartsWith(key, "Pixel Depth") || StartsWith(key, "Framebuffer Depth") ||
                   key == "Depth") {
            // Systems since 10.14 name the line "Framebuffer Depth", 10.5 and before "Depth".
            if (!haveDepth && kColorDepth.Search(value, groups)) {
                current.bitsPerPixel = ToInt32(groups[0]);
                haveDepth = true;
            }
        }
    }
    if (open)
        adapters.push_back(current);
}

void ParseNetworkReport(const boost::any &root, std::vector<NetworkAdapterEntry> &adapters) {
    const Plist::array_type *items = ReportItems(root);
    if (!items)
        return;
    for (const boost::any &item : *items) {
        const Plist::dictionary_type *service = AsDictionary(item);
        if (!service)
            continue;
        NetworkAdapterEntry entry;
        entry.present = 1;
        const std::string name = StringOf(*service, "_name");
        if (const Plist::dictionary_type *ipv4 = Find<Plist::dictionary_type>(*service, "IPv4")) {
            if (StringOf(*ipv4, "ConfigMethod") == "DHCP")
                entry.dhcpEnabled = 1;
            const std::string interfaceName = StringOf(*ipv4, "InterfaceName");
            entry.description = interfaceName.empty()
                                    ? name
                                    : FormatText("%s (%s)", name.c_str(), interfaceName.c_str());
            entry.gateway = StringOf(*ipv4, "Router");
            if (const Plist::array_type *addresses = NonEmptyArray(*ipv4, "Addresses")) {
                if (const std::string *first = boost::any_cast<std::string>(&addresses->front()))
                    entry.ipAddress = *first;
            }
            // Reports give one mask per address, as an array; older ones a single string.
            if (const Plist::array_type *masks = NonEmptyArray(*ipv4, "SubnetMasks")) {
                if (const std::string *first = boost::any_cast<std::string>(&masks->front()))
                    entry.subnetMask = *first;
            } else {
                entry.subnetMask = StringOf(*ipv4, "SubnetMasks");
            }
        }
        if (const Plist::dictionary_type *dhcp = Find<Plist::dictionary_type>(*service, "dhcp")) {
            entry.dhcpServer = StringOf(*dhcp, "dhcp_server_identifier");
            if (const std::string *mask = Find<std::string>(*dhcp, "dhcp_subnet_mask"))
                entry.subnetMask = *mask;
        }
        if (const Plist::dictionary_type *ethernet =
                Find<Plist::dictionary_type>(*service, "Ethernet"))
            entry.macAddress = StringOf(*ethernet, "MAC Address");
        if (const Plist::dictionary_type *dns = Find<Plist::dictionary_type>(*service, "DNS")) {
            const Plist::array_type *servers = NonEmptyArray(*dns, "ServerAddresses");
            const std::string *first =
                servers ? boost::any_cast<std::string>(&servers->front()) : nullptr;
            if (first) {
                entry.dnsServer1 = *first;
                // A second address of another type is skipped; the first still counts.
                if (servers->size() >= 2) {
                    if (const std::string *second = boost::any_cast<std::string>(&(*servers)[1]))
                        entry.dnsServer2 = *second;
                }
            }
        }
        if (StringOf(*service, "type") == "AirPort")
            entry.wireless = 1;
        if (!entry.description.empty())
            adapters.push_back(entry);
    }
}

void ParseLastLogin(const std::string &firstLine, HardwareRecord &record) {
    record.lastLoginText.clear();
    size_t comma = firstLine.find(',');
    if (comma == std::string::npos) {
        record.lastLoginUser.clear();
        record.lastLoginTime = 0;
        return;
    }
    record.lastLoginUser = firstLine.substr(0, comma);
    const std::string when = firstLine.substr(comma + 1);
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    if (!strptime(when.c_str(), "%b %d %H:%M %Y", &fields))
        return;
    // The line carries no zone: the local zone's rules decide whether summer time applied, as
    // for install dates.
    fields.tm_isdst = -1;
    record.lastLoginTime = static_cast<int64_t>(mktime(&fields));
}

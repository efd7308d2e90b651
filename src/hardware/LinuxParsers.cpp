// GCC 12 with sanitizers reports a false maybe-uninitialized in the std::function that <regex>
// builds; it lives in standard headers, so it is silenced for this file.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "hardware/LinuxParsers.h"

#include "util/TextUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <regex>
#include <set>

namespace {

// libstdc++'s regex engine recurses once per character matched by ".*" or "\S+", so a
// pathological line could exhaust the stack. No real lsblk, ifconfig or ip line comes close.
const size_t kMaxPatternLine = 1024;

bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool Contains(const std::string &text, const char *word) {
    return text.find(word) != std::string::npos;
}

bool AllDigits(const std::string &text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Whole-text comparison with letters upper-cased in the current locale.
bool EqualsIgnoringCase(const std::string &text, const char *word) {
    const std::string other(word);
    if (text.size() != other.size())
        return false;
    const std::locale locale;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::toupper(text[i], locale) != std::toupper(other[i], locale))
            return false;
    return true;
}

// Splits at ' ', a run of spaces counting as one separator; a leading or trailing space gives
// an empty first or last piece.
std::vector<std::string> SplitAtSpaceRuns(const std::string &line) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) {
            pieces.push_back(line.substr(start));
            return pieces;
        }
        pieces.push_back(line.substr(start, space - start));
        start = line.find_first_not_of(' ', space);
        if (start == std::string::npos) {
            pieces.emplace_back();
            return pieces;
        }
    }
}

std::string RemoveAll(const std::string &text, const std::string &word) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t found = text.find(word, pos);
        if (found == std::string::npos) {
            out.append(text, pos, std::string::npos);
            return out;
        }
        out.append(text, pos, found - pos);
        pos = found + word.size();
    }
}

// An absent key leaves the field as it was.
void CopyPresent(const std::map<std::string, std::string> &values, const char *key,
                 std::string &field) {
    auto it = values.find(key);
    if (it != values.end())
        field = it->second;
}

bool LocalDateText(time_t when, std::string &out) {
    struct tm parts {};
    if (localtime_r(&when, &parts) == nullptr)
        return false;
    char buffer[64];
    size_t n = strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &parts);
    if (n == 0)
        return false;
    out.assign(buffer, n);
    return true;
}

} // namespace

int32_t ToInt32(const std::string &text) {
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t ToInt64(const std::string &text) {
    return strtoll(text.c_str(), nullptr, 10);
}

void ApplyDmidecode(const std::map<std::string, std::string> &values, SystemEntry &system) {
    auto copy = [&values](const char *key, std::string &field) { CopyPresent(values, key, field); };
    copy("Manufacturer", system.manufacturer);
    copy("Product Name", system.model);
    copy("Serial Number", system.serialNumber);
    copy("UUID", system.uuid);
}

void ApplySysDevices(const std::map<std::string, std::string> &values, SystemEntry &system) {
    auto copy = [&values](const char *key, std::string &field) { CopyPresent(values, key, field); };
    copy("/sys/devices/virtual/dmi/id/sys_vendor", system.manufacturer);
    copy("/sys/devices/virtual/dmi/id/product_name", system.model);
    copy("/sys/devices/virtual/dmi/id/product_serial", system.serialNumber);
    copy("/sys/devices/virtual/dmi/id/product_uuid", system.uuid);
}

std::string CollectionNameOf(const std::string &resultDir) {
    // A trailing '/' names the same directory; it must not hide the last component.
    size_t end = resultDir.find_last_not_of('/');
    if (end == std::string::npos)
        return std::string();
    size_t slash = resultDir.rfind('/', end);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string name = resultDir.substr(begin, end + 1 - begin);
    return name == "result" ? std::string() : name;
}

void SplitHostName(const std::string &firstLine, std::string &hostName, std::string &domainName) {
    size_t dot = firstLine.find('.');
    if (dot == std::string::npos) {
        hostName = firstLine;
        domainName.clear();
        return;
    }
    hostName = firstLine.substr(0, dot);
    domainName = firstLine.substr(dot + 1);
}

std::string InstallDateFrom(const std::string &secondsText, const std::string &dateTimeText) {
    bool haveA = false;
    int64_t a = 0;
    if (AllDigits(secondsText)) {
        errno = 0;
        unsigned long long value = strtoull(secondsText.c_str(), nullptr, 10);
        // A count beyond the signed range is no time at all; it must not turn negative.
        if (errno != ERANGE && value <= static_cast<unsigned long long>(INT64_MAX)) {
            haveA = true;
            a = static_cast<int64_t>(value);
        }
    }

    bool haveB = false;
    int64_t b = 0;
    if (dateTimeText.size() == 14 && AllDigits(dateTimeText)) {
        struct tm parts {};
        parts.tm_year = atoi(dateTimeText.substr(0, 4).c_str()) - 1900;
        parts.tm_mon = atoi(dateTimeText.substr(4, 2).c_str()) - 1;
        parts.tm_mday = atoi(dateTimeText.substr(6, 2).c_str());
        parts.tm_hour = atoi(dateTimeText.substr(8, 2).c_str());
        parts.tm_min = atoi(dateTimeText.substr(10, 2).c_str());
        parts.tm_sec = atoi(dateTimeText.substr(12, 2).c_str());
        parts.tm_isdst = -1; // let the time zone rules decide, as for any wall-clock time
        time_t converted = mktime(&parts);
        if (converted != static_cast<time_t>(-1)) {
            haveB = true;
            b = converted;
        }
    }

    int64_t installTime = 0;
    if (haveA && haveB)
        installTime = a < b ? a : b;
    else if (haveA)
        installTime = a;
    else if (haveB)
        installTime = b;

    std::string text;
    // A count too large for a calendar year renders as the epoch, like no evidence at all.
    if (!LocalDateText(static_cast<time_t>(installTime), text))
        LocalDateText(0, text);
    return text;
}

std::vector<CpuEntry> ParseCpuInfo(std::istream &in) {
    std::vector<long> physicalIds;
    std::vector<std::string> modelNames;
    std::vector<int32_t> clocks;
    std::vector<int32_t> cores;

    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string value = Trim(line.substr(colon + 1));
        if (StartsWith(line, "physical id"))
            physicalIds.push_back(strtol(value.c_str(), nullptr, 10));
        if (StartsWith(line, "model name"))
            modelNames.push_back(value);
        if (StartsWith(line, "cpu cores"))
            cores.push_back(ToInt32(value));
        if (StartsWith(line, "cpu MHz"))
            clocks.push_back(ToInt32(value));
    }
    if (physicalIds.empty())
        physicalIds.push_back(0);

    std::vector<CpuEntry> cpus;
    std::set<long> reported;
    for (size_t i = 0; i < physicalIds.size(); ++i) {
        if (reported.count(physicalIds[i]) != 0 || i >= modelNames.size())
            continue;
        CpuEntry cpu;
        cpu.name = modelNames[i];
        cpu.clockMHz = i < clocks.size() ? clocks[i] : 0;
        cpu.coreCount = i < cores.size() ? cores[i] : 1;
        cpus.push_back(cpu);
        reported.insert(physicalIds[i]);
    }
    return cpus;
}

bool ParseMemTotal(const std::string &firstLine, MemoryEntry &memory) {
    size_t colon = firstLine.find(':');
    if (colon == std::string::npos || !StartsWith(firstLine, "MemTotal"))
        return false;
    memory.label.clear();
    memory.size = ToInt32(Trim(RemoveAll(firstLine.substr(colon + 1), "kB")));
    return true;
}

void ParsePhysicalDisks(std::istream &in, std::vector<PhysicalDiskEntry> &disks,
                        std::vector<OpticalDriveEntry> &drives) {
    static const std::regex pattern(R"re(TYPE="(.*)" MODEL="(.*)" SIZE="(.*)" KNAME="(.*)")re",
                                    std::regex::ECMAScript);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (line.size() > kMaxPatternLine || !std::regex_search(line, match, pattern))
            continue;
        const std::string type = match[1];
        if (EqualsIgnoringCase(type, "disk")) {
            PhysicalDiskEntry disk;
            disk.model = match[2];
            disk.sizeBytes = static_cast<uint64_t>(ToInt64(match[3]));
            disk.spareNumber = 0;
            disk.volumeCount = 1;
            disks.push_back(disk);
        } else if (EqualsIgnoringCase(type, "rom")) {
            OpticalDriveEntry drive;
            drive.deviceName = match[4];
            drive.model = match[2];
            drives.push_back(drive);
        }
    }
}

std::vector<LogicalDiskEntry> ParseLogicalDisks(std::istream &in) {
    std::vector<LogicalDiskEntry> volumes;
    std::string line;
    if (!std::getline(in, line))
        return volumes;
    while (std::getline(in, line)) {
        const std::vector<std::string> pieces = SplitAtSpaceRuns(line);
        if (pieces.size() != 7)
            continue;
        LogicalDiskEntry volume;
        volume.mountPoint = pieces[6];
        volume.sizeBytes = static_cast<uint64_t>(ToInt64(pieces[2]));
        volume.freeBytes = static_cast<uint64_t>(ToInt64(pieces[4]));
        volume.kind = 3;
        volumes.push_back(volume);
    }
    return volumes;
}

bool ParseVideoLine(const std::string &firstLine, VideoEntry &video) {
    // Position 8 passes the colons of a "00:02.0" bus address.
    size_t colon = firstLine.find(':', 8);
    if (colon == std::string::npos)
        return false;
    video = VideoEntry();
    video.name = Trim(firstLine.substr(colon + 1));
    return true;
}

void ParseNicProperties(std::istream &in, std::string &vendor, std::string &model) {
    std::string line;
    while (std::getline(in, line)) {
        if (StartsWith(line, "ID_VENDOR_FROM_DATABASE="))
            vendor = line.substr(line.find('=') + 1);
        else if (StartsWith(line, "ID_MODEL_FROM_DATABASE="))
            model = line.substr(line.find('=') + 1);
    }
}

std::string AdapterDescription(const std::string &vendor, const std::string &model,
                               const std::string &name) {
    return Trim(FormatText("%s %s (%s)", vendor.c_str(), model.c_str(), name.c_str()));
}

void ParseAddressListing(std::istream &in, NetworkAdapterEntry &adapter) {
    static const std::regex ether(R"re(ether (\S+) )re", std::regex::ECMAScript);
    static const std::regex oldInet(R"re(inet addr:(\S+) Bcast:(\S+) Mask:(\S+))re",
                                    std::regex::ECMAScript);
    static const std::regex newInet(R"re(inet (\S+) netmask (\S+) )re", std::regex::ECMAScript);
    static const std::regex ipInet(R"re(inet (\S+)/(\S+) )re", std::regex::ECMAScript);

    std::string raw;
    std::smatch match;
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        const bool tooLong = line.size() > kMaxPatternLine;
        size_t hw = line.find("HWaddr");
        if (hw != std::string::npos) {
            // The address starts after the word and one separator; a line ending at the word
            // has none.
            size_t start = hw + 7;
            adapter.macAddress = start < line.size() ? Trim(line.substr(start)) : std::string();
        } else if (Contains(line, "ether")) {
            adapter.macAddress =
                !tooLong && std::regex_search(line, match, ether) ? match.str(1) : std::string();
        } else if (Contains(line, "inet addr")) {
            if (!tooLong && std::regex_search(line, match, oldInet)) {
                adapter.ipAddress = match.str(1);
                adapter.subnetMask = match.str(3);
            } else {
                adapter.ipAddress.clear();
                adapter.subnetMask.clear();
            }
        } else if (Contains(line, "inet") && !Contains(line, "inet6")) {
            if (tooLong)
                continue;
            if (std::regex_search(line, match, newInet)) {
                adapter.ipAddress = match.str(1);
                adapter.subnetMask = match.str(2);
            }
            if (std::regex_search(line, match, ipInet)) {
                adapter.ipAddress = match.str(1);
                adapter.subnetMask = DottedMask(strtol(match.str(2).c_str(), nullptr, 10));
            }
        }
    }
}

std::string DottedMask(long prefixLength) {
    if (prefixLength < 0 || prefixLength > 32)
        return std::string();
    uint32_t mask = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (32 - prefixLength);
    return FormatText("%lu.%lu.%lu.%lu", static_cast<unsigned long>((mask >> 24) & 0xFF),
                      static_cast<unsigned long>((mask >> 16) & 0xFF),
                      static_cast<unsigned long>((mask >> 8) & 0xFF),
                      static_cast<unsigned long>(mask & 0xFF));
}

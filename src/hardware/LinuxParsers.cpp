/*
 * Turns the text that Linux inventory commands leave behind into hardware entries: key maps fill
 * the system entry, line streams become processor, disk, volume and adapter lists, and single
 * first lines give memory, video and host fields. Each public function reads only its arguments
 * and writes only its outputs, and the helpers in the anonymous namespace hold no state. Several
 * searches reproduce a pattern's groups by hand with forward scans and rfind, so each group ends
 * where the pattern's own match would end it. Numbers go through strtol-style conversions, so text
 * that cannot be parsed yields 0 rather than an error.
 */
#include "hardware/LinuxParsers.h"

#include "util/BoundedFile.h"
#include "util/TextUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <set>

namespace {

// When the text is shorter than the prefix, compare takes only what is there, so it simply reports
// a mismatch.
bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool Contains(const std::string &text, const char *word) {
    return text.find(word) != std::string::npos;
}

// Empty text is rejected so that no empty count is read as 0; a sign or a space also fails.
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
    // A default-constructed locale is a copy of the global one, so case folding follows whatever
    // global locale the program has set.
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
        // Skipping the whole run here is what merges repeated spaces: "a  b" gives {"a","b"}, " a"
        // gives {"","a"}, and "a " reaches the end below and adds an empty last piece.
        start = line.find_first_not_of(' ', space);
        if (start == std::string::npos) {
            pieces.emplace_back();
            return pieces;
        }
    }
}

// Removes each non-overlapping occurrence from left to right: "123 kB" becomes "123 ".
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

// White space as "\s" of the C locale knows it; "\S+" is a run of anything else.
bool IsPatternSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// End of the run of non-space characters that starts at `begin` (== begin when there is none).
size_t NonSpaceRunEnd(const std::string &text, size_t begin) {
    size_t end = begin;
    while (end < text.size() && !IsPatternSpace(text[end]))
        ++end;
    return end;
}

// Whether `literal` stands at `at`; `at` may be the end of the text.
bool LiteralAt(const std::string &text, size_t at, const char *literal) {
    return text.compare(at, std::char_traits<char>::length(literal), literal) == 0;
}

// Fourteen local-time digits; false when localtime_r cannot break the time down or strftime
// reports that it wrote nothing.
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

// strtol stops at the first non-digit, so "2400.000" gives 2400 and "abc" gives 0; the clamp
// matters where long is wider than 32 bits, e.g. "5000000000" yields INT32_MAX.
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

// Each present key overwrites its field, so when this and ApplySysDevices both run, the later call
// wins for keys both maps hold.
void ApplyDmidecode(const std::map<std::string, std::string> &values, SystemEntry &system) {
    auto copy = [&values](const char *key, std::string &field) { CopyPresent(values, key, field); };
    copy("Manufacturer", system.manufacturer);
    copy("Product Name", system.model);
    copy("Serial Number", system.serialNumber);
    copy("UUID", system.uuid);
}

// The keys are full attribute paths, not bare attribute names.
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
    // Example: for "/x/host1/", end is at '1' and the slash found is the one before "host1",
    // giving "host1"; a string of only slashes returns empty, and a name without a slash is
    // returned whole.
    size_t slash = resultDir.rfind('/', end);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string name = resultDir.substr(begin, end + 1 - begin);
    return name == "result" ? std::string() : name;
}

void SplitHostName(const std::string &firstLine, std::string &hostName, std::string &domainName) {
    // The first dot decides, so "a.b.c" gives host "a" and domain "b.c"; a leading dot gives an
    // empty host.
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
        // errno is cleared first because strtoull only sets it on failure; a leftover ERANGE would
        // otherwise reject a good count.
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
    // Fixed positions split the fourteen digits: four for the year, then two each for month, day,
    // hour, minute and second; tm_year and tm_mon are stored with the offsets struct tm requires.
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
        // mktime returns -1 when it cannot represent the time, and that value counts as no
        // evidence.
        if (converted != static_cast<time_t>(-1)) {
            haveB = true;
            b = converted;
        }
    }

    // The earlier valid time wins: a count of 100 and a date-time converting to 200 give 100; when
    // neither is valid, 0 remains.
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
    // Each field's values go into their own list in line order, so the i-th physical id, model
    // name, clock and core count are combined by position.
    while (ReadLine(in, line)) {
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
    // Without any "physical id" line, the list gets a single id 0, so the first model name still
    // yields one entry.
    if (physicalIds.empty())
        physicalIds.push_back(0);

    std::vector<CpuEntry> cpus;
    std::set<long> reported;
    for (size_t i = 0; i < physicalIds.size(); ++i) {
        // Only the first position carrying each id is reported; a position with no model name
        // yields nothing.
        if (reported.count(physicalIds[i]) != 0 || i >= modelNames.size())
            continue;
        CpuEntry cpu;
        cpu.name = modelNames[i];
        // A missing clock defaults to 0 and a missing core count to 1.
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
    // Example: "MemTotal:  16384256 kB" loses "kB", is trimmed and gives 16384256.
    memory.size = ToInt32(Trim(RemoveAll(firstLine.substr(colon + 1), "kB")));
    return true;
}

bool SearchDiskLine(const std::string &line, std::vector<std::string> &groups) {
    static const char kType[] = "TYPE=\"";
    static const char kModel[] = "\" MODEL=\"";
    static const char kSize[] = "\" SIZE=\"";
    static const char kKernelName[] = "\" KNAME=\"";
    const size_t typeLength = sizeof kType - 1, modelLength = sizeof kModel - 1,
                 sizeLength = sizeof kSize - 1, kernelNameLength = sizeof kKernelName - 1;
    // ".*" stops at '\r' and '\n', so a match lies inside one stretch without them. In a
    // stretch the first "TYPE=\"" is where the leftmost match starts if any does (a later
    // start only narrows the choices), and the greedy groups then take the last possible
    // split: the last quote ends KNAME, the last " KNAME=\"" before it, the last " SIZE=\""
    // before that, the last " MODEL=\"" before that. Each step is one scan: linear time.
    size_t stretch = 0;
    for (;;) {
        size_t stretchEnd = line.find_first_of("\r\n", stretch);
        if (stretchEnd == std::string::npos)
            stretchEnd = line.size();
        // Each stretch is copied so that the rfind calls below cannot reach past its end.
        const std::string part(line, stretch, stretchEnd - stretch);
        const size_t type = part.find(kType);
        if (type != std::string::npos) {
            const size_t first = type + typeLength;
            // rfind's position is the latest allowed start, so searching from the quote minus the
            // literal's length only finds a " KNAME=\"" that ends at or before that quote; SIZE
            // and MODEL are bounded the same way. For `TYPE="disk" MODEL="Foo" SIZE="512"
            // KNAME="sda"` the groups are disk, Foo, 512 and sda.
            const size_t quote = part.rfind('"');
            const size_t kernelName = quote != std::string::npos && quote >= kernelNameLength
                                          ? part.rfind(kKernelName, quote - kernelNameLength)
                                          : std::string::npos;
            const size_t size = kernelName != std::string::npos && kernelName >= sizeLength
                                    ? part.rfind(kSize, kernelName - sizeLength)
                                    : std::string::npos;
            const size_t model = size != std::string::npos && size >= modelLength
                                     ? part.rfind(kModel, size - modelLength)
                                     : std::string::npos;
            // MODEL must start no earlier than the end of TYPE=" because the first group cannot
            // overlap its opening literal; otherwise this stretch has no match and the next one is
            // tried.
            if (model != std::string::npos && model >= first) {
                groups = {part.substr(first, model - first),
                          part.substr(model + modelLength, size - model - modelLength),
                          part.substr(size + sizeLength, kernelName - size - sizeLength),
                          part.substr(kernelName + kernelNameLength,
                                      quote - kernelName - kernelNameLength)};
                return true;
            }
        }
        // The last stretch ends at the line's end; otherwise the scan resumes after the single
        // '\r' or '\n'.
        if (stretchEnd == line.size())
            return false;
        stretch = stretchEnd + 1;
    }
}

void ParsePhysicalDisks(std::istream &in, std::vector<PhysicalDiskEntry> &disks,
                        std::vector<OpticalDriveEntry> &drives) {
    std::string line;
    std::vector<std::string> groups;
    while (ReadLine(in, line)) {
        if (!SearchDiskLine(line, groups))
            continue;
        const std::string &type = groups[0];
        // The type is compared without regard to case; lines of any other type add nothing.
        if (EqualsIgnoringCase(type, "disk")) {
            PhysicalDiskEntry disk;
            disk.model = groups[1];
            disk.sizeBytes = static_cast<uint64_t>(ToInt64(groups[2]));
            disk.spareNumber = 0;
            disk.volumeCount = 1;
            disks.push_back(disk);
        } else if (EqualsIgnoringCase(type, "rom")) {
            OpticalDriveEntry drive;
            // Optical drives keep the kernel name as their device name, while disks keep the size
            // instead.
            drive.deviceName = groups[3];
            drive.model = groups[1];
            drives.push_back(drive);
        }
    }
}

std::vector<LogicalDiskEntry> ParseLogicalDisks(std::istream &in) {
    std::vector<LogicalDiskEntry> volumes;
    std::string line;
    bool overlong = false;
    // The first line is the header and is discarded; when even that cannot be read, the result is
    // empty.
    if (!ReadBoundedLine(in, line, overlong))
        return volumes;
    while (ReadLine(in, line)) {
        const std::vector<std::string> pieces = SplitAtSpaceRuns(line);
        // Only rows of exactly seven pieces count: a mount point containing a space, or a line
        // with a leading space, splits into more pieces and is skipped. Pieces 2 and 4 give the
        // size and free counts, and piece 6 gives the mount point.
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
    // The entry is reset before the name is set, so no earlier field survives; on false it is left
    // untouched.
    video = VideoEntry();
    video.name = Trim(firstLine.substr(colon + 1));
    return true;
}

void ParseNicProperties(std::istream &in, std::string &vendor, std::string &model) {
    std::string line;
    while (ReadLine(in, line)) {
        // The prefix ends in '=', so find('=') finds that one, and the value is the rest of the
        // line, including any further '='.
        if (StartsWith(line, "ID_VENDOR_FROM_DATABASE="))
            vendor = line.substr(line.find('=') + 1);
        else if (StartsWith(line, "ID_MODEL_FROM_DATABASE="))
            model = line.substr(line.find('=') + 1);
    }
}

std::string AdapterDescription(const std::string &vendor, const std::string &model,
                               const std::string &name) {
    // Trimming drops the leading space that an empty vendor leaves: vendor "" and model "X" give
    // "X (eth0)".
    return Trim(FormatText("%s %s (%s)", vendor.c_str(), model.c_str(), name.c_str()));
}

// Each search below tries the occurrences of its first word from left to right, as a search
// does. "\S+" followed by a literal that starts with a space can only be the whole run of
// non-space characters, so each group is one run and no choice is ever undone.

bool SearchEtherAddress(const std::string &line, std::vector<std::string> &groups) {
    for (size_t at = line.find("ether "); at != std::string::npos;
         at = line.find("ether ", at + 1)) {
        // 6 is the length of "ether "; the run must be non-empty and followed by a space, so a
        // trimmed line that ends right after the address finds nothing.
        const size_t begin = at + 6, end = NonSpaceRunEnd(line, begin);
        if (end > begin && LiteralAt(line, end, " ")) {
            groups = {line.substr(begin, end - begin)};
            return true;
        }
    }
    return false;
}

bool SearchInetAddrLine(const std::string &line, std::vector<std::string> &groups) {
    for (size_t at = line.find("inet addr:"); at != std::string::npos;
         at = line.find("inet addr:", at + 1)) {
        const size_t address = at + 10, addressEnd = NonSpaceRunEnd(line, address);
        if (addressEnd == address || !LiteralAt(line, addressEnd, " Bcast:"))
            continue;
        const size_t broadcast = addressEnd + 7, broadcastEnd = NonSpaceRunEnd(line, broadcast);
        if (broadcastEnd == broadcast || !LiteralAt(line, broadcastEnd, " Mask:"))
            continue;
        const size_t mask = broadcastEnd + 6, maskEnd = NonSpaceRunEnd(line, mask);
        if (maskEnd == mask)
            continue;
        groups = {line.substr(address, addressEnd - address),
                  line.substr(broadcast, broadcastEnd - broadcast),
                  line.substr(mask, maskEnd - mask)};
        return true;
    }
    return false;
}

bool SearchInetNetmask(const std::string &line, std::vector<std::string> &groups) {
    for (size_t at = line.find("inet "); at != std::string::npos; at = line.find("inet ", at + 1)) {
        // 5 and 9 are the lengths of "inet " and " netmask "; the mask must also be followed by a
        // space.
        const size_t address = at + 5, addressEnd = NonSpaceRunEnd(line, address);
        if (addressEnd == address || !LiteralAt(line, addressEnd, " netmask "))
            continue;
        const size_t mask = addressEnd + 9, maskEnd = NonSpaceRunEnd(line, mask);
        if (maskEnd == mask || !LiteralAt(line, maskEnd, " "))
            continue;
        groups = {line.substr(address, addressEnd - address), line.substr(mask, maskEnd - mask)};
        return true;
    }
    return false;
}

bool SearchInetPrefix(const std::string &line, std::vector<std::string> &groups) {
    for (size_t at = line.find("inet "); at != std::string::npos; at = line.find("inet ", at + 1)) {
        // "(\S+)/(\S+) ": one run followed by a space, split at its last '/' that leaves both
        // sides non-empty (the first group is greedy).
        const size_t begin = at + 5, end = NonSpaceRunEnd(line, begin);
        // Fewer than three characters cannot hold a non-empty side on each side of a slash.
        if (end - begin < 3 || !LiteralAt(line, end, " "))
            continue;
        const size_t slash = line.rfind('/', end - 2);
        if (slash == std::string::npos || slash < begin + 1)
            continue;
        groups = {line.substr(begin, slash - begin), line.substr(slash + 1, end - slash - 1)};
        return true;
    }
    return false;
}

void ParseAddressListing(std::istream &in, NetworkAdapterEntry &adapter) {
    std::string raw;
    std::vector<std::string> groups;
    // An overlong line is skipped whole: it must not clear what earlier lines found.
    while (ReadLine(in, raw)) {
        // Lines are trimmed first, so indentation never becomes part of a value.
        const std::string line = Trim(raw);
        // Only the first branch that applies handles a line; "inet6 addr:" lines do not contain
        // "inet addr", fall to the last branch, and are dropped there by the inet6 test.
        size_t hw = line.find("HWaddr");
        if (hw != std::string::npos) {
            // The address starts after the word and one separator; a line ending at the word
            // has none.
            size_t start = hw + 7;
            adapter.macAddress = start < line.size() ? Trim(line.substr(start)) : std::string();
        } else if (Contains(line, "ether")) {
            // A line with "ether" that fails the search clears the MAC, so the last such line
            // decides.
            adapter.macAddress = SearchEtherAddress(line, groups) ? groups[0] : std::string();
        } else if (Contains(line, "inet addr")) {
            if (SearchInetAddrLine(line, groups)) {
                adapter.ipAddress = groups[0];
                adapter.subnetMask = groups[2];
            } else {
                adapter.ipAddress.clear();
                adapter.subnetMask.clear();
            }
        } else if (Contains(line, "inet") && !Contains(line, "inet6")) {
            // Unlike the old format, a failed search here changes nothing; when both searches
            // match, the prefix form runs second and its values win.
            if (SearchInetNetmask(line, groups)) {
                adapter.ipAddress = groups[0];
                adapter.subnetMask = groups[1];
            }
            if (SearchInetPrefix(line, groups)) {
                adapter.ipAddress = groups[0];
                adapter.subnetMask = DottedMask(strtol(groups[1].c_str(), nullptr, 10));
            }
        }
    }
}

std::string DottedMask(long prefixLength) {
    if (prefixLength < 0 || prefixLength > 32)
        return std::string();
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined; for 20, the
    // shift gives 0xFFFFF000, printed byte by byte as 255.255.240.0.
    uint32_t mask = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (32 - prefixLength);
    return FormatText("%lu.%lu.%lu.%lu", static_cast<unsigned long>((mask >> 24) & 0xFF),
                      static_cast<unsigned long>((mask >> 16) & 0xFF),
                      static_cast<unsigned long>((mask >> 8) & 0xFF),
                      static_cast<unsigned long>(mask & 0xFF));
}

/*
 * Reduces a decoded data file to a short text summary without keeping the whole tree.
 * SummarizeDataFile runs DecodeDataFile into a SummarySink, which tracks the names of the open
 * objects and arrays. It takes a few scalars from the top level, the header, the body and the
 * system entry. Each item of a body list is gathered in a temporary TreeSink and folded into
 * counters or Groups when it ends. Finish then builds either the hardware or the software lines,
 * and FormatSummary puts a title line above them.
 */
#include "datafile/DataFileSummary.h"

#include "datafile/DataFileReader.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Caps on printed lines: Groups shows at most this many groups per list, and the software summary
// lists at most kNewestShown packages.
const size_t kShownGroups = 8;
const size_t kNewestShown = 3;

// Skips empty parts, so no doubled or dangling separator appears: Join({"", "a", "b"}, ", ") gives
// "a, b", and all parts empty gives "".
std::string Join(std::initializer_list<std::string> parts, const std::string& separator = " ") {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// "0 B", "512 B", "1.5 KiB" ... "3.0 TiB"; TiB is the largest unit.
std::string Size(double n) {
    // The loop divides by 1024 until the value drops below 1024 or the unit is TiB. For example
    // 1536 becomes 1.5 at i = 1 and prints "1.5 KiB"; bytes print without decimals; 2^50 prints
    // "1024.0 TiB".
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    char buffer[64];
    for (size_t i = 0;; ++i) {
        if (n < 1024 || i == 4) {
            snprintf(buffer, sizeof buffer, i == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[i]);
            return buffer;
        }
        n /= 1024;
    }
}

std::string Line(const std::string& label, const std::string& text) {
    // Pads the label after a two-space indent so texts start in column 12. A label of 10 or more
    // characters, such as "Last login", gets one space, and an empty label lines up continuation
    // lines.
    std::string out = "  " + label;
    out.append(label.size() < 10 ? 10 - label.size() : 1, ' ');
    return out + text;
}

bool IsAlnum(char c) {
    return isalnum(static_cast<unsigned char>(c)) != 0;
}

// Whether an OS name already holds the version as a number of its own ("... release 8.5
// (Ootpa)" and "8.5", "Ubuntu 22.04.3 LTS" and "22.04"; not "Foo 10" and "1").
bool NamesVersion(const std::string& name, const std::string& version) {
    if (version.empty())
        return false;
    // Tries every occurrence of the version, not only the first. A match counts when it starts the
    // name or follows a non-alphanumeric, and ends the name or is followed by a non-digit. So
    // "22.04" matches in "22.04.3" ('.' follows), but "1" never matches in "Foo 10".
    for (size_t at = name.find(version); at != std::string::npos; at = name.find(version, at + 1)) {
        const size_t after = at + version.size();
        if ((at == 0 || !IsAlnum(name[at - 1])) &&
            (after == name.size() || !isdigit(static_cast<unsigned char>(name[after]))))
            return true;
    }
    return false;
}

// Only the first member of that name counts; a non-text member gives "", the same as a missing
// one.
std::string TextOf(const DumpValue& entry, const std::string& name) {
    for (const auto& member : entry.members)
        if (member.first == name)
            return member.second.type == DumpValue::Type::Text ? member.second.text : "";
    return "";
}

// Unlike TextOf, skips same-named members that are not numbers. Returns 0 when none is found, and
// values go through double, so integers above 2^53 lose precision.
double NumberOf(const DumpValue& entry, const std::string& name) {
    for (const auto& member : entry.members) {
        if (member.first != name)
            continue;
        if (member.second.type == DumpValue::Type::Integer)
            return static_cast<double>(member.second.integer);
        if (member.second.type == DumpValue::Type::Unsigned)
            return static_cast<double>(member.second.unsignedValue);
    }
    return 0;
}

std::string IntegerText(const DumpValue& entry, const std::string& name) {
    char buffer[32];
    // Prints the number with no decimals, e.g. 2400 gives "2400"; a missing member gives "0".
    snprintf(buffer, sizeof buffer, "%.0f", NumberOf(entry, name));
    return buffer;
}

// The lines of one list: each run of identical descriptions (the sockets of one machine, disks
// of one model) as one line "N x text", at most kShownGroups lines and a count of the rest.
class Groups {
public:
    // Only consecutive equal texts merge, so "A, B, A" makes three groups. Once more than
    // kShownGroups groups exist, every later entry, repeated or new, only raises hidden. Ten
    // distinct disks give 8 lines plus "... and 2 more".
    void Add(const std::string& text) {
        if (groups > 0 && text == last) {
            if (groups <= kShownGroups)
                shown.back().second++;
            else
                ++hidden;
            return;
        }
        ++groups;
        last = text;
        if (groups <= kShownGroups)
            shown.emplace_back(text, 1);
        else
            ++hidden;
    }

    void AppendLines(const std::string& label, std::vector<std::string>& out) const {
        std::vector<std::string> lines;
        // A group of one prints bare; larger groups print as "2 x text".
        for (const auto& group : shown)
            lines.push_back(group.second == 1 ? group.first
                                              : std::to_string(group.second) + " x " + group.first);
        if (hidden > 0)
            lines.push_back("... and " + std::to_string(hidden) + " more");
        // A list that received no entries, including one never seen in the file, prints a single
        // "(none)".
        if (lines.empty())
            lines.push_back("(none)");
        // Only the first line carries the label; the rest get an empty label and align under it.
        for (size_t i = 0; i < lines.size(); ++i)
            out.push_back(Line(i == 0 ? label : "", lines[i]));
    }

    // True only before the first Add.
    bool Empty() const { return groups == 0; }

private:
    std::vector<std::pair<std::string, size_t>> shown;
    size_t groups = 0;
    size_t hidden = 0; // entries in the groups after the shown ones
    std::string last;
};

struct Package {
    uint64_t installTime;
    std::string text;
};

// Keeps what the summary shows as the fields arrive: the system entry, a few scalars, and per
// list its groups; each list entry is held only until it ends.
class SummarySink : public DumpSink {
public:
    void BeginObject(const std::string& name) override {
        if (entry) {
            entry->BeginObject(name);
        } else if (path.size() == 2 && path[0] == "body") {
            entry.reset(new TreeSink);
            entryDepth = path.size();
        }
        path.push_back(name);
    }

    void BeginArray(const std::string& name) override {
        if (entry)
            entry->BeginArray(name);
        path.push_back(name);
    }

    void End() override {
        // Ignores an End with nothing open.
        if (path.empty())
            return;
        path.pop_back();
        // Back at entryDepth means the item itself closed: it is folded in under its list name and
        // dropped. Deeper Ends close nested values inside the item.
        if (entry && path.size() == entryDepth) {
            AddEntry(path[1], entry->root);
            entry.reset();
        } else if (entry) {
            entry->End();
        }
    }

    void Integer(const std::string& name, int64_t value) override {
        if (entry)
            entry->Integer(name, value);
    }

    void Unsigned(const std::string& name, uint64_t value) override {
        if (entry)
            entry->Unsigned(name, value);
        else if (path.empty() && name == "size")
            summary.size = value;
    }

    void Text(const std::string& name, const std::string& utf8) override {
        // The order of tests matters: an open item takes every field. Empty system texts are not
        // stored, so System() treats them as absent. Texts directly in "body", such as the last
        // login members, go to bodyTexts.
        if (entry)
            entry->Text(name, utf8);
        else if (path.empty() && name == "kind")
            summary.kind = utf8;
        else if (path.size() == 1 && path[0] == "header" && name == "hostName")
            headerHostName = utf8;
        else if (path.size() == 2 && path[1] == "system" && !utf8.empty())
            system[name] = utf8;
        else if (path.size() == 1 && path[0] == "body")
            bodyTexts[name] = utf8;
    }

    DataFileSummary Finish() {
        // Any kind other than "hardware", even an empty one, yields the software layout.
        if (summary.kind == "hardware")
            HardwareLines();
        else
            SoftwareLines();
        return std::move(summary);
    }

private:
    void AddEntry(const std::string& list, const DumpValue& e) {
        const auto text = [&](const char* name) { return TextOf(e, name); };
        // Items of lists not named here, such as four-text or text-number entries, are dropped
        // without effect.
        if (list == "cpus") {
            lists[list].Add(
                Join({text("name"),
                      NumberOf(e, "clockMHz") != 0 ? IntegerText(e, "clockMHz") + " MHz" : "",
                      IntegerText(e, "coreCount") + " cores"},
                     ", "));
        } else if (list == "memoryModules") {
            ++memoryModules;
            // Sizes are summed as KiB; HardwareLines multiplies by 1024 before formatting.
            memoryKiB += NumberOf(e, "size");
        } else if (list == "physicalDisks") {
            const std::string model = text("model");
            lists[list].Add(
                Join({model.empty() ? "(no model)" : model, Size(NumberOf(e, "sizeBytes"))}, ", "));
        } else if (list == "opticalDrives") {
            lists[list].Add(Join({text("deviceName"), text("model")}));
        } else if (list == "logicalDisks") {
            const std::string mountPoint = text("mountPoint");
            lists[list].Add((mountPoint.empty() ? "(none)" : mountPoint) + "  " +
                            Size(NumberOf(e, "sizeBytes")) + ", " + Size(NumberOf(e, "freeBytes")) +
                            " free");
        } else if (list == "videoAdapters") {
            const std::string name = text("name");
            lists[list].Add(name.empty() ? "(no name)" : name);
        } else if (list == "networkAdapters") {
            const std::string ip = text("ipAddress");
            // The subnet mask shows only with an IP address, as "ip/mask".
            lists[list].Add(Join({text("description"), text("macAddress"),
                                  ip.empty() ? "" : Join({ip, text("subnetMask")}, "/")}));
        } else if (list == "software") {
            ++packages;
            const uint64_t installTime = static_cast<uint64_t>(NumberOf(e, "installTime"));
            // Every package is counted, but one with a zero install time is neither dated nor a
            // candidate for the newest list.
            if (installTime == 0)
                return;
            ++datedPackages;
            // The newest few, the earlier of equal times first.
            auto at = newest.begin();
            // Walks past every kept time that is newer or equal, so equal times stay in arrival
            // order. With [900, 800, 700], a new 800 goes in at index 2, and the pop leaves [900,
            // 800, 800].
            while (at != newest.end() && at->installTime >= installTime)
                ++at;
            if (at - newest.begin() >= static_cast<std::ptrdiff_t>(kNewestShown))
                return;
            // The first ten characters of the ISO text are the date part.
            const std::string day = text("installTimeIso").substr(0, 10);
            newest.insert(at, {installTime, Join({text("name"), text("version")}) +
                                                (day.empty() ? "" : " (" + day + ")")});
            if (newest.size() > kNewestShown)
                newest.pop_back();
        }
    }

    std::string System(const std::string& name) const {
        const auto found = system.find(name);
        return found == system.end() ? "" : found->second;
    }

    void HardwareLines() {
        std::vector<std::string>& out = summary.lines;
        // Falls back to the header's host name when the system entry has none.
        const std::string host = System("hostName").empty() ? headerHostName : System("hostName");
        const std::string domain = System("domainName");
        // A domain of "(none)" means no domain; an empty one also leaves the host alone, through
        // Join.
        const std::string fqdn = domain == "(none)" ? host : Join({host, domain}, ".");
        std::string installed = System("osInstallDate");
        // Only a 14-character value is reshaped: characters are split 4-2-2 and 2:2 into
        // "....-..-.. ..:..", and the last two are dropped. Any other length prints as stored.
        if (installed.size() == 14)
            installed = installed.substr(0, 4) + "-" + installed.substr(4, 2) + "-" +
                        installed.substr(6, 2) + " " + installed.substr(8, 2) + ":" +
                        installed.substr(10, 2);

        const std::string machine = Join({System("manufacturer"), System("model")});
        const std::string serial = System("serialNumber");
        out.push_back(Line("Machine", (machine.empty() ? "(unknown)" : machine) +
                                          (serial.empty() ? "" : ", serial " + serial)));
        if (!System("uuid").empty())
            out.push_back(Line("UUID", System("uuid")));
        const std::string architecture = System("architecture");
        const std::string hostLine =
            Join({fqdn, architecture.empty() ? "" : "(" + architecture + ")"});
        out.push_back(Line("Host", hostLine.empty() ? "(unknown)" : hostLine));
        const std::string osName = System("osName");
        const std::string osVersion = System("osVersion");
        const std::string os = NamesVersion(osName, osVersion) ? osName : Join({osName, osVersion});
        out.push_back(Line("OS", (os.empty() ? "(unknown)" : os) +
                                     (installed.empty() ? "" : ", installed " + installed)));
        // operator[] on lists creates an empty Groups for a list the file lacked, which then
        // prints "(none)".
        lists["cpus"].AppendLines("CPUs", out);
        out.push_back(Line(
            "Memory",
            Size(memoryKiB * 1024) +
                (memoryModules > 1 ? " in " + std::to_string(memoryModules) + " modules" : "")));
        lists["physicalDisks"].AppendLines("Disks", out);
        // The optical line appears only when there is at least one drive; the other lists always
        // print.
        if (!lists["opticalDrives"].Empty())
            lists["opticalDrives"].AppendLines("Optical", out);
        lists["logicalDisks"].AppendLines("Volumes", out);
        lists["videoAdapters"].AppendLines("Video", out);
        lists["networkAdapters"].AppendLines("Adapters", out);
        if (!bodyTexts["lastLoginUser"].empty())
            out.push_back(Line("Last login",
                               bodyTexts["lastLoginUser"] + " " + bodyTexts["lastLoginTimeIso"]));
    }

    void SoftwareLines() {
        // For example "Packages  12 (10 with an install time)", then one line per kept package,
        // newest first.
        summary.lines.push_back(Line("Packages", std::to_string(packages) + " (" +
                                                     std::to_string(datedPackages) +
                                                     " with an install time)"));
        for (size_t i = 0; i < newest.size(); ++i)
            summary.lines.push_back(Line(i == 0 ? "Newest" : "", newest[i].text));
    }

    DataFileSummary summary;
    std::vector<std::string> path;   // names of the open objects and arrays
    std::unique_ptr<TreeSink> entry; // the list entry being read
    size_t entryDepth = 0;
    std::string headerHostName;
    std::map<std::string, std::string> system; // its non-empty texts
    std::map<std::string, std::string> bodyTexts;
    std::map<std::string, Groups> lists;
    size_t memoryModules = 0;
    double memoryKiB = 0;
    size_t packages = 0;
    size_t datedPackages = 0;
    std::vector<Package> newest; // newest first
};

} // namespace

DataFileSummary SummarizeDataFile(const std::string& bytes) {
    SummarySink sink;
    // A damaged file throws DataFileFormatError from here, so Finish is not reached and no summary
    // is returned.
    DecodeDataFile(bytes, sink);
    return sink.Finish();
}

std::string FormatSummary(const std::string& fileName, const DataFileSummary& summary) {
    std::string kind = summary.kind;
    // Capitalizes only the first letter, so "hardware" titles as "Hardware file NAME (N bytes)".
    if (!kind.empty())
        kind[0] = static_cast<char>(toupper(static_cast<unsigned char>(kind[0])));
    std::string out =
        kind + " file " + fileName + " (" + std::to_string(summary.size) + " bytes)\n";
    for (const std::string& line : summary.lines)
        out += line + "\n";
    return out;
}

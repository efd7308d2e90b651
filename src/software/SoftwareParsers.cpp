/*
 * Turns the three software sources into entries and decides the Acrobat edition. Both package-line
 * parsers share ParsePackageLines and differ only in how the third field becomes seconds:
 * directly, or as a key into a map built by ParseInstallLog whose date text InstallLogTime
 * converts in the local zone. ParseApplicationsReport walks an already loaded property-list value.
 * IsAcrobatPro walks a tag directory and lets TagEdition judge each matching file.
 */
#include "software/SoftwareParsers.h"

#include "plist/Plist.h"
#include "util/BoundedFile.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>
#include <pugixml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Strings past the end of `text` are empty rather than an error: short install dates are
// common enough in hand-edited logs.
std::string SafeSubstr(const std::string &text, size_t offset, size_t width) {
    // substr throws when offset exceeds the size, hence the guard; a width past the end is
    // clipped. A 10-character date therefore gives empty hour, minute and second fields, which
    // read as 0.
    if (offset >= text.size())
        return std::string();
    return text.substr(offset, width);
}

long ParseLongPrefix(const std::string &text) {
    // Text with no leading digits, including empty text, gives 0.
    return strtol(text.c_str(), nullptr, 10);
}

// The pointer form of any_cast gives null instead of throwing, so a missing key and a value of
// another type both give null.
template <class T> const T *Find(const Plist::dictionary_type &dict, const char *key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : boost::any_cast<T>(&it->second);
}

// Used only as the leading part of the tag file names matched in IsAcrobatPro.
const char kAcrobatRegid[] = "regid.1986-12.com.adobe";

} // namespace

const char kAcrobatTagDirectory[] = "/Library/Application Support/regid.1986-12.com.adobe/";

std::vector<std::string> SplitPackageLine(const std::string &line) {
    std::vector<std::string> fields;
    // An empty line splits into one empty field, so the line readers skip it as too short.
    boost::split(fields, line, boost::is_any_of(" "), boost::token_compress_off);
    return fields;
}

int64_t ParseInstallSeconds(const std::string &text) {
    // errno is cleared first so that only this conversion's overflow counts.
    errno = 0;
    unsigned long long value = strtoull(text.c_str(), nullptr, 10);
    // An out-of-range number reads as 0, the value for an unknown install time.
    if (errno == ERANGE)
        return 0;
    return static_cast<int64_t>(value);
}

namespace {

// One entry per "app" line of at least three fields; `installTime` turns field 3 into seconds.
template <class InstallTime>
std::vector<SoftwareEntry> ParsePackageLines(std::istream &app, InstallTime installTime) {
    std::vector<SoftwareEntry> entries;
    std::string line;
    while (ReadLine(app, line)) {
        std::vector<std::string> fields = SplitPackageLine(line);
        // Fields after the third are ignored.
        if (fields.size() < 3)
            continue;
        SoftwareEntry entry;
        entry.name = fields[0];
        entry.version = fields[1];
        entry.installTime = installTime(fields[2]);
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

std::vector<SoftwareEntry> ParsePackagesWithInstallTime(std::istream &app) {
    return ParsePackageLines(app, ParseInstallSeconds);
}

std::map<std::string, std::string> ParseInstallLog(std::istream &log) {
    // The spaces around the word keep names that merely contain it from matching; find takes the
    // first occurrence.
    static const std::string kMarker = " install ";
    std::map<std::string, std::string> dates;
    std::string line;
    while (ReadLine(log, line)) {
        size_t at = line.find(kMarker);
        if (at == std::string::npos)
            continue;
        // For "<d> install pkg-1" the key is "pkg-1" and the date "<d>"; a later line for the same
        // key overwrites it.
        dates[line.substr(at + kMarker.size())] = line.substr(0, at);
    }
    return dates;
}

int64_t InstallLogTime(const std::string &date) {
    struct tm fields;
    // Zeroed so fields not set below hold 0.
    memset(&fields, 0, sizeof fields);
    // Digits are taken at positions 0, 5, 8, 11, 14 and 17; the separators between them are never
    // checked.
    fields.tm_year = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 0, 4))) - 1900;
    fields.tm_mon = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 5, 2))) - 1;
    fields.tm_mday = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 8, 2)));
    fields.tm_hour = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 11, 2)));
    fields.tm_min = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 14, 2)));
    fields.tm_sec = static_cast<int>(ParseLongPrefix(SafeSubstr(date, 17, 2)));
    // The log carries no zone: let the local zone's rules say whether summer time applied.
    fields.tm_isdst = -1;
    // mktime normalises out-of-range fields; its -1 for a time it cannot represent is returned as
    // it is.
    return static_cast<int64_t>(mktime(&fields));
}

std::vector<SoftwareEntry>
ParsePackagesWithInstallLog(std::istream &app, const std::map<std::string, std::string> &log) {
    return ParsePackageLines(app, [&log](const std::string &key) -> int64_t {
        auto found = log.find(key);
        // An unknown key or an empty date text gives 0 without calling mktime.
        if (found == log.end() || found->second.empty())
            return 0;
        return InstallLogTime(found->second);
    });
}

std::vector<SoftwareEntry> ParseApplicationsReport(const boost::any &root, bool acrobatPro) {
    std::vector<SoftwareEntry> entries;
    // Any root other than a non-empty array with a dictionary first yields no entries, and no
    // exception.
    const auto *top = boost::any_cast<Plist::array_type>(&root);
    if (!top || top->empty())
        return entries;
    const auto *report = boost::any_cast<Plist::dictionary_type>(&top->front());
    if (!report)
        return entries;
    const auto *items = Find<Plist::array_type>(*report, "_items");
    if (!items)
        return entries;
    for (const boost::any &item : *items) {
        const auto *app = boost::any_cast<Plist::dictionary_type>(&item);
        if (!app)
            continue;
        SoftwareEntry entry;
        if (const auto *name = Find<std::string>(*app, "_name")) {
            entry.name = *name;
            // Only the exact name is replaced; "Adobe Acrobat Reader" stays as it is.
            if (entry.name == "Adobe Acrobat")
                entry.name = acrobatPro ? "Adobe Acrobat Pro" : "Adobe Acrobat Standard";
        }
        if (const auto *modified = Find<Plist::Date>(*app, "lastModified"))
            entry.installTime = static_cast<int64_t>(modified->unixTime());
        if (const auto *version = Find<std::string>(*app, "version"))
            entry.version = *version;
        // Items with no string "_name" are dropped even when they carry a version or date.
        if (!entry.name.empty())
            entries.push_back(entry);
    }
    return entries;
}

namespace {

// The first Acrobat tag holding a serial number decides; 0 = no decision yet.
int TagEdition(const std::string &path) {
    pugi::xml_document document;
    // A file that fails to load gives 0, so the walk goes on to the next tag.
    if (!document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto))
        return 0;
    pugi::xml_node top = document.first_child();
    if (!top)
        return 0;
    // Only a direct child of the root element with this exact prefixed name is looked at.
    pugi::xml_node serial = top.child("swid:serial_number");
    if (!serial)
        return 0;
    // 1 means Pro and -1 another edition; a serial shorter than four characters stops at its NUL
    // and compares unequal.
    return strncmp(serial.child_value(), "9707", 4) == 0 ? 1 : -1;
}

} // namespace

bool IsAcrobatPro(const std::string &tagDirectory) {
    namespace fs = boost::filesystem;
    const std::string prefix = std::string(kAcrobatRegid) + "_V7{}Acrobat";
    boost::system::error_code ec;
    // An absent directory returns before the recursive iterator, which would throw on it.
    if (!fs::exists(fs::symlink_status(tagDirectory, ec)))
        return false;
    try {
        // The iterator visits entries in file-system order, so with several decisive tags the
        // first one met is whichever the directory lists first.
        for (fs::recursive_directory_iterator it(tagDirectory), end; it != end; ++it) {
            // Only regular files (through links) are read: a pipe or device planted under a tag
            // name would block or never end the read.
            if (!fs::is_regular_file(it->status()))
                continue;
            // Names shorter than the prefix compare unequal and are skipped.
            if (it->path().filename().string().compare(0, prefix.size(), prefix) != 0)
                continue;
            int edition = TagEdition(it->path().string());
            if (edition != 0)
                return edition > 0;
        }
    } catch (const fs::filesystem_error &) {
        // An unreadable tag tree cannot prove a Pro licence.
        return false;
    }
    return false;
}

// Parsers behind the software collectors: each turns text or a property-list value into
// software entries, so tests can feed them directly. The collectors in SWCollect.cpp only open
// the files of the result directory and hand them over.
#pragma once

#include "software/SoftwareEntry.h"

#include <boost/any.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

// Cuts a package-list line at every single space: adjacent spaces give empty fields and
// nothing is trimmed.
std::vector<std::string> SplitPackageLine(const std::string &line);

// Decimal prefix of `text` as strtoull reads it; 0 when there are no digits or the number does
// not fit in 64 bits.
int64_t ParseInstallSeconds(const std::string &text);

// "app" lines of name, version and install time in seconds; lines of fewer than three fields
// are skipped.
std::vector<SoftwareEntry> ParsePackagesWithInstallTime(std::istream &app);

// "app_install" lines "<date> install <key>": key -> date text, the last line of a key wins.
std::map<std::string, std::string> ParseInstallLog(std::istream &log);

// "YYYY-MM-DD hh:mm:ss" read at fixed offsets as local time (the zone decides daylight
// saving). Fields the text is too short to hold read as 0.
int64_t InstallLogTime(const std::string &date);

// "app" lines whose third field is a key of the install log; unknown keys give install time 0.
std::vector<SoftwareEntry>
ParsePackagesWithInstallLog(std::istream &app, const std::map<std::string, std::string> &log);

// Applications of a property-list application report (root array, element 0 holding
// "_items"). Items without a name are left out; a bare "Adobe Acrobat" gets its edition.
std::vector<SoftwareEntry> ParseApplicationsReport(const boost::any &root, bool acrobatPro);

// Where the Acrobat vendor keeps its software-identification tags.
extern const char kAcrobatTagDirectory[];

// True when the first Acrobat tag file under `tagDirectory` that holds a serial number has one
// beginning with "9707" (the Pro edition). Missing directory, no such tag or any file-system
// error while walking: false.
bool IsAcrobatPro(const std::string &tagDirectory = kAcrobatTagDirectory);

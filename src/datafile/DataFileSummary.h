// A short account of one data file for people (kxdump --summary): the fields an admin looks at
// first, with runs of identical entries folded and long lists cut. It is built while the file
// is decoded, so it needs little memory whatever the file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataFileSummary {
    std::string kind; // "hardware" or "software"
    uint64_t size = 0;
    std::vector<std::string> lines; // "  Label     text", without line ends
};

// Throws DataFileFormatError for a damaged file, as DecodeDataFile does.
DataFileSummary SummarizeDataFile(const std::string& bytes);

// "Hardware file NAME (SIZE bytes)", then the lines; every line ends in a newline.
std::string FormatSummary(const std::string& fileName, const DataFileSummary& summary);

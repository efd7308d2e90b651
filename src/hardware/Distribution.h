// Name and version of the Linux distribution from the release information that the collection
// script gathers into the file "os".
#pragma once

#include <istream>
#include <string>
#include <utility>

// (OS name, OS version). A missing file gives two empty texts.
std::pair<std::string, std::string> DetectDistribution(const std::string &path);
std::pair<std::string, std::string> DetectDistribution(std::istream &in);

// The space-separated pieces of a line reduced to digits and dots, empty pieces dropped, joined
// by single spaces: "CentOS Linux release 7.9.2009 (Core)" gives "7.9.2009".
std::string ExtractVersionNumbers(const std::string &line);

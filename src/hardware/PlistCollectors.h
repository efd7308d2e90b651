// Parsers behind the property-list hardware collectors (reports of an Apple computer). Each
// takes a loaded report value or the text of a report file and appends to the record, so tests
// feed them directly; PlistHardware.cpp only finds, loads and hands over the files.
#pragma once

#include "hardware/HardwareRecord.h"
#include "plist/Plist.h"

#include <boost/any.hpp>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The items of a report: the root array's first element is a dictionary whose "_items" array
// holds them. Null when the report has no such array (or its first element is no dictionary).
const Plist::array_type *ReportItems(const boost::any &root);

// True when the hardware report's first item names its processor by "chip_type" (a string):
// those machines also describe memory as one item instead of slots.
bool ReportHasChipType(const boost::any &hardwareRoot);

// "2.8 GHz" -> 2800, "1,4 GHz" -> 1400 (either decimal mark), "800 MHz" -> 800, anything
// else 0. Rounded to whole megahertz; beyond the 32-bit range saturated.
int32_t ClockMHzFromSpeed(const std::string &speed);

// "8 GB" -> 8388608 KiB, "512 MB" -> 524288 KiB, anything else 0. Sizes beyond the 32-bit
// range saturate.
int32_t MemorySizeKiB(const std::string &size);

// Total cores from "number_processors": an integer, or a "proc T:P:E" text; else 1.
long TotalCores(const Plist::dictionary_type &hardware);

// Machine fields and one CPU entry per package from the hardware report. False when the report
// holds no hardware dictionary; then nothing is set.
bool ParseHardwareReport(const boost::any &root, bool chipTypeMode, SystemEntry &system,
                         std::vector<CpuEntry> &cpus);

// "host.example.com" -> host name "host", domain "example.com".
void SplitHostName(const std::string &firstLine, SystemEntry &system);

// Product name and version from the lines of the "os" file (the product version tool's output).
void ParseProductInfo(std::istream &os, SystemEntry &system);

void ParseMemoryReport(const boost::any &root, bool chipTypeMode,
                       std::vector<MemoryEntry> &modules);
void ParseDiskReport(const boost::any &root, std::vector<PhysicalDiskEntry> &disks);
void ParseVolumeReport(const boost::any &root, std::vector<LogicalDiskEntry> &volumes);

// The display report in its text form: one entry per adapter ("Chipset Model" line), with that
// adapter's own VRAM and its first display's resolution and depth; what it lacks stays 0.
void ParseDisplayText(std::istream &video, std::vector<VideoEntry> &adapters);

void ParseNetworkReport(const boost::any &root, std::vector<NetworkAdapterEntry> &adapters);

// "user,Dec 07 01:59 2026": user and local time of the last login.
void ParseLastLogin(const std::string &firstLine, HardwareRecord &record);

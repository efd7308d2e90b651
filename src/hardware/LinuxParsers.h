// Parsers for the command output that linuxinventory.sh leaves in the result directory. Each
// takes text (or a stream) and returns or fills entries, so tests feed them text directly; the
// CHWInfoManager members only join the result directory and the file name.
#pragma once

#include "hardware/HardwareRecord.h"

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

// Number conversions with the C library's base-10 rules (leading digits only, 0 without
// digits). The 32-bit form saturates instead of wrapping, so a machine with more memory than a
// 32-bit kB count holds reports the largest count rather than a small or negative one.
int32_t ToInt32(const std::string &text);
int64_t ToInt64(const std::string &text);

// Copies "Manufacturer", "Product Name", "Serial Number" and "UUID" of a dmidecode map.
void ApplyDmidecode(const std::map<std::string, std::string> &values, SystemEntry &system);

// Copies the DMI attribute files of a "path:content" map; absent keys leave the entry alone.
void ApplySysDevices(const std::map<std::string, std::string> &values, SystemEntry &system);

// Last path component of the result directory when it is not "result", else empty.
std::string CollectionNameOf(const std::string &resultDir);

// Splits "host.domain" at the first '.'; without a '.', the domain is empty.
void SplitHostName(const std::string &firstLine, std::string &hostName, std::string &domainName);

// Earlier of a seconds count (first) and a 14-digit local date-time (second), each used only
// when valid; rendered as local "%Y%m%d%H%M%S". Neither valid gives the epoch.
std::string InstallDateFrom(const std::string &secondsText, const std::string &dateTimeText);

// One entry per distinct "physical id", from the first logical processor carrying it.
std::vector<CpuEntry> ParseCpuInfo(std::istream &in);

// The "MemTotal" first line of the kernel's memory summary; false when it is not that line.
bool ParseMemTotal(const std::string &firstLine, MemoryEntry &memory);

// The groups that the search of `TYPE="(.*)" MODEL="(.*)" SIZE="(.*)" KNAME="(.*)"` (ECMAScript,
// greedy groups) finds in a line, in linear time: type, model, size and kernel name. False where
// the pattern finds no match.
bool SearchDiskLine(const std::string &line, std::vector<std::string> &groups);

// `lsblk -P` lines of TYPE, MODEL, SIZE and KNAME: disks and optical drives.
void ParsePhysicalDisks(std::istream &in, std::vector<PhysicalDiskEntry> &disks,
                        std::vector<OpticalDriveEntry> &drives);

// A seven-column `df` listing after its header line.
std::vector<LogicalDiskEntry> ParseLogicalDisks(std::istream &in);

// One PCI listing line; false when it has no ':' from position 8 on.
bool ParseVideoLine(const std::string &firstLine, VideoEntry &video);

// ID_VENDOR_FROM_DATABASE and ID_MODEL_FROM_DATABASE of udev property lines; the last wins.
void ParseNicProperties(std::istream &in, std::string &vendor, std::string &model);

// "Vendor Model (name)" trimmed; "(name)" when both are empty.
std::string AdapterDescription(const std::string &vendor, const std::string &model,
                               const std::string &name);

// The groups that the searches of the address-listing patterns find, in linear time, each
// exactly as the ECMAScript pattern in its name ("\S" being all but the C locale's white space):
// "ether (\S+) ", "inet addr:(\S+) Bcast:(\S+) Mask:(\S+)", "inet (\S+) netmask (\S+) " and
// "inet (\S+)/(\S+) ". False where the pattern finds no match.
bool SearchEtherAddress(const std::string &line, std::vector<std::string> &groups);
bool SearchInetAddrLine(const std::string &line, std::vector<std::string> &groups);
bool SearchInetNetmask(const std::string &line, std::vector<std::string> &groups);
bool SearchInetPrefix(const std::string &line, std::vector<std::string> &groups);

// MAC, IPv4 address and mask from an old-ifconfig, new-ifconfig or `ip addr` listing; the last
// address line counts. A line longer than kMaxLineBytes changes nothing.
void ParseAddressListing(std::istream &in, NetworkAdapterEntry &adapter);

// "255.255.255.0" for 24; empty for a length outside 0..32, which has no dotted form.
std::string DottedMask(long prefixLength);

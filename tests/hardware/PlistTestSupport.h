// Building property-list values by hand, and comparing and printing hardware entries, for the
// property-list collector tests.
#pragma once

#include "hardware/HardwareRecord.h"
#include "plist/Plist.h"

#include <boost/any.hpp>

#include <ostream>
#include <string>
#include <tuple>

namespace plisttest {

using Dict = Plist::dictionary_type;
using Array = Plist::array_type;

// boost::any keeps the exact type. A bare string literal would be held as const char* and a small
// literal as int, and neither matches an any_cast to std::string or long.
inline boost::any S(const std::string &text) {
    return boost::any(text);
}
inline boost::any L(long number) {
    return boost::any(number);
}

// The outer shape every report has: an array whose first dictionary holds "_items".
inline boost::any Report(const Array &items) {
    // Wraps the items as Array{Dict{"_items": items}}. Report({}) therefore gives a report whose
    // item list is empty.
    return Array{Dict{{"_items", items}}};
}

} // namespace plisttest

// Compares every field through std::tie, the spare fields included, so any difference in a
// SystemEntry fails EXPECT_EQ.
inline bool operator==(const SystemEntry &a, const SystemEntry &b) {
    auto fields = [](const SystemEntry &e) {
        return std::tie(e.manufacturer, e.model, e.serialNumber, e.osName, e.spareText1,
                        e.spareText2, e.spareText3, e.spareText4, e.osInstallDate, e.spareFlag,
                        e.collectionName, e.domainName, e.architecture, e.osVersion, e.hostName,
                        e.uuid);
    };
    return fields(a) == fields(b);
}
// gtest calls PrintTo when printing a value in a failure message, so a mismatch shows each field
// inside brackets.
inline void PrintTo(const SystemEntry &e, std::ostream *out) {
    *out << "{manufacturer [" << e.manufacturer << "] model [" << e.model << "] serial ["
         << e.serialNumber << "] os [" << e.osName << "] [" << e.osVersion << "] collection ["
         << e.collectionName << "] host [" << e.hostName << "] domain [" << e.domainName
         << "] uuid [" << e.uuid << "] install [" << e.osInstallDate << "] arch [" << e.architecture
         << "] spares [" << e.spareText1 << e.spareText2 << e.spareText3 << e.spareText4
         << e.spareFlag << "]}";
}

// Field order name, clock, cores matches the brace lists in the tests, for example {"Intel Core
// i5", 0, 4}.
inline bool operator==(const CpuEntry &a, const CpuEntry &b) {
    return std::tie(a.name, a.clockMHz, a.coreCount) == std::tie(b.name, b.clockMHz, b.coreCount);
}
inline void PrintTo(const CpuEntry &e, std::ostream *out) {
    *out << "{[" << e.name << "], " << e.clockMHz << " MHz, " << e.coreCount << " cores}";
}

// Equality uses only the label and the size; the size is in KiB, as PrintTo shows.
inline bool operator==(const MemoryEntry &a, const MemoryEntry &b) {
    return a.label == b.label && a.size == b.size;
}
inline void PrintTo(const MemoryEntry &e, std::ostream *out) {
    *out << "{[" << e.label << "], " << e.size << " KiB}";
}

// All seven fields count, so a spare or device text that the parser fills would break tests
// expecting it empty.
inline bool operator==(const PhysicalDiskEntry &a, const PhysicalDiskEntry &b) {
    return std::tie(a.model, a.sizeBytes, a.spareNumber, a.volumeCount, a.spareText1, a.spareText2,
                    a.deviceText) == std::tie(b.model, b.sizeBytes, b.spareNumber, b.volumeCount,
                                              b.spareText1, b.spareText2, b.deviceText);
}
inline void PrintTo(const PhysicalDiskEntry &e, std::ostream *out) {
    *out << "{[" << e.model << "], " << e.sizeBytes << " bytes, " << e.volumeCount
         << " volumes, spare " << e.spareNumber << " [" << e.spareText1 << "] [" << e.spareText2
         << "] [" << e.deviceText << "]}";
}

inline bool operator==(const LogicalDiskEntry &a, const LogicalDiskEntry &b) {
    return std::tie(a.mountPoint, a.sizeBytes, a.freeBytes, a.kind) ==
           std::tie(b.mountPoint, b.sizeBytes, b.freeBytes, b.kind);
}
inline void PrintTo(const LogicalDiskEntry &e, std::ostream *out) {
    *out << "{[" << e.mountPoint << "], " << e.sizeBytes << " size, " << e.freeBytes
         << " free, kind " << e.kind << "}";
}

// Order name, memory in KB, width, height, bits per pixel matches the case lists, where an adapter
// without a display is {name, memory, 0, 0, 0}.
inline bool operator==(const VideoEntry &a, const VideoEntry &b) {
    return std::tie(a.name, a.memoryKB, a.width, a.height, a.bitsPerPixel) ==
           std::tie(b.name, b.memoryKB, b.width, b.height, b.bitsPerPixel);
}
inline void PrintTo(const VideoEntry &e, std::ostream *out) {
    *out << "{[" << e.name << "], " << e.memoryKB << " KB, " << e.width << "x" << e.height << "x"
         << e.bitsPerPixel << "}";
}

// Compares all eleven fields, from presence to the wireless flag.
inline bool operator==(const NetworkAdapterEntry &a, const NetworkAdapterEntry &b) {
    auto fields = [](const NetworkAdapterEntry &e) {
        return std::tie(e.present, e.description, e.macAddress, e.ipAddress, e.subnetMask,
                        e.gateway, e.dhcpServer, e.dnsServer1, e.dnsServer2, e.dhcpEnabled,
                        e.wireless);
    };
    return fields(a) == fields(b);
}
inline void PrintTo(const NetworkAdapterEntry &e, std::ostream *out) {
    *out << "{present " << e.present << " [" << e.description << "] mac [" << e.macAddress
         << "] ip [" << e.ipAddress << "] mask [" << e.subnetMask << "] gw [" << e.gateway
         << "] dhcp [" << e.dhcpServer << "] dns [" << e.dnsServer1 << "] [" << e.dnsServer2
         << "] dhcpEnabled " << e.dhcpEnabled << " wireless " << e.wireless << "}";
}

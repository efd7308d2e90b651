// One machine's hardware inventory, filled by the hardware collectors and written by the
// hardware writer. Plain values only: parsing lives in the collectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Only the first entry of HardwareRecord::systems is written; its host name and UUID also go into
// the file header.
struct SystemEntry {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string osName;
    std::string spareText1;
    std::string spareText2;
    std::string spareText3;
    std::string spareText4;
    std::string osInstallDate; // YYYYMMDDhhmmss
    std::string spareFlag;     // "0" writes the flag text "0", anything else "1"
    std::string collectionName;
    std::string domainName;
    std::string architecture;
    std::string osVersion;
    // The Linux collector splits this and domainName from the "hostname" file.
    std::string hostName;
    std::string uuid;
};

struct CpuEntry {
    std::string name;
    int32_t clockMHz = 0;
    int32_t coreCount = 0;
};

struct MemoryEntry {
    std::string label;
    int32_t size = 0; // KiB
};

struct PhysicalDiskEntry {
    std::string model;
    uint64_t sizeBytes = 0;
    int32_t spareNumber = 0;
    int32_t volumeCount = 0;
    std::string spareText1;
    std::string spareText2;
    // Only the text up to its first space is written, and only in format versions above 10008.
    std::string deviceText;
};

struct LogicalDiskEntry {
    std::string mountPoint;
    uint64_t sizeBytes = 0;
    uint64_t freeBytes = 0;
    int32_t kind = 0;
};

struct OpticalDriveEntry {
    std::string deviceName;
    std::string model;
};

struct VideoEntry {
    std::string name;
    int32_t memoryKB = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

struct NetworkAdapterEntry {
    // The Linux collector sets present to 1 and dhcpEnabled and wireless to 0 for every adapter it
    // finds.
    int32_t present = 0;
    std::string description;
    std::string macAddress;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string dhcpServer;
    std::string dnsServer1;
    std::string dnsServer2;
    int32_t dhcpEnabled = 0;
    // Written only in format versions above 10011.
    int32_t wireless = 0;
};

struct FourTextEntry {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
};

struct TextNumberEntry {
    std::string text;
    int32_t number = 0;
};

// Lists are written in member order, each as an int32 count followed by its entries, between the
// first system's identity texts and its OS texts; the login fields and the text-number list
// follow.
struct HardwareRecord {
    std::vector<SystemEntry> systems;
    std::vector<CpuEntry> cpus;
    std::vector<MemoryEntry> memoryModules;
    std::vector<PhysicalDiskEntry> physicalDisks;
    std::vector<LogicalDiskEntry> logicalDisks;
    std::vector<OpticalDriveEntry> opticalDrives;
    std::vector<VideoEntry> videoAdapters;
    std::vector<NetworkAdapterEntry> networkAdapters;
    std::vector<FourTextEntry> fourTextEntries;
    std::vector<TextNumberEntry> textNumberEntries;
    std::string lastLoginUser;
    std::string lastLoginText;
    // Written through TimeToFileValue as an int32.
    int64_t lastLoginTime = 0;
};

/*
 * Writes the hardware data file: first the header, filled from the first system entry, then the
 * body. In the body each list is an int32 count followed by its entries in a fixed field order.
 * Nothing in the body names a field, so the order of writes is the layout itself. Fields added in
 * later format versions are written only when the version is above their gate. A missing record or
 * system list still gives a complete file with zero counts and empty texts.
 */
#include "hardware/HWInfoManager.h"

#include <fstream>

namespace {

const int32_t kHardwareFormatVersion = 10012;
const int32_t kHardwareContentCode = 5;

// Body fields that exist only above a format version. The writer always writes 10012; the
// gates keep the layout in step with what readers of older files expect.
const int32_t kDiskDeviceMinVersion = 10008;
const int32_t kClosingZeroMinVersion = 10010;
const int32_t kWirelessMinVersion = 10011;

// The device text is stored up to its first space only.
std::string FirstWord(const std::string& text) {
    // Without a space, find gives npos and the whole text is kept: "sda disk" gives "sda", and
    // "sda" stays "sda".
    return text.substr(0, text.find(' '));
}

// System entry 0, or an empty entry when there is none (property-list path without a UUID), so
// the file keeps its full layout and stays readable.
const SystemEntry& FirstSystem(const HardwareRecord* record) {
    // The static is function-local, so the returned reference outlives the call; only systems[0]
    // is ever written, and any further entries are not.
    static const SystemEntry empty;
    return (record != nullptr && !record->systems.empty()) ? record->systems[0] : empty;
}

void WriteBody(std::ostream& out, const HardwareRecord& record, int32_t version) {
    const SystemEntry& system = FirstSystem(&record);
    WriteText(out, system.hostName);
    WriteText(out, system.manufacturer);
    WriteText(out, system.model);
    WriteText(out, system.serialNumber);
    WriteText(out, system.uuid);

    // Each list's count comes before its entries, so its length is known before they are read; the
    // vector size is cast to int32.
    WriteInt32(out, static_cast<int32_t>(record.cpus.size()));
    for (const CpuEntry& cpu : record.cpus) {
        WriteText(out, cpu.name);
        WriteInt32(out, cpu.clockMHz);
        WriteInt32(out, cpu.coreCount);
    }

    WriteInt32(out, static_cast<int32_t>(record.memoryModules.size()));
    for (const MemoryEntry& memory : record.memoryModules) {
        WriteText(out, memory.label);
        WriteInt32(out, memory.size);
    }

    WriteInt32(out, static_cast<int32_t>(record.physicalDisks.size()));
    for (const PhysicalDiskEntry& disk : record.physicalDisks) {
        WriteText(out, disk.model);
        WriteUInt64(out, disk.sizeBytes);
        WriteInt32(out, disk.spareNumber);
        WriteInt32(out, disk.volumeCount);
        WriteText(out, disk.spareText1);
        WriteText(out, disk.spareText2);
        // The gates are strict: the device text and its zero appear from 10009 on, the closing
        // second zero from 10011, and the wireless flag from 10012, so at 10012 all of them are
        // written.
        if (version > kDiskDeviceMinVersion) {
            WriteText(out, FirstWord(disk.deviceText));
            WriteInt32(out, 0);
        }
    }

    WriteInt32(out, static_cast<int32_t>(record.logicalDisks.size()));
    for (const LogicalDiskEntry& volume : record.logicalDisks) {
        WriteText(out, volume.mountPoint);
        WriteUInt64(out, volume.sizeBytes);
        WriteUInt64(out, volume.freeBytes);
        WriteInt32(out, volume.kind);
        // Every volume gets a fixed -1 after its kind.
        WriteInt32(out, -1);
    }

    WriteInt32(out, static_cast<int32_t>(record.opticalDrives.size()));
    for (const OpticalDriveEntry& drive : record.opticalDrives) {
        WriteText(out, drive.deviceName);
        WriteText(out, drive.model);
    }

    WriteInt32(out, static_cast<int32_t>(record.videoAdapters.size()));
    for (const VideoEntry& video : record.videoAdapters) {
        WriteText(out, video.name);
        WriteInt32(out, video.memoryKB);
        WriteInt32(out, video.width);
        WriteInt32(out, video.height);
        WriteInt32(out, video.bitsPerPixel);
    }

    WriteInt32(out, static_cast<int32_t>(record.networkAdapters.size()));
    for (const NetworkAdapterEntry& adapter : record.networkAdapters) {
        WriteInt32(out, adapter.present);
        WriteText(out, adapter.description);
        WriteText(out, adapter.macAddress);
        WriteText(out, adapter.ipAddress);
        WriteText(out, adapter.subnetMask);
        WriteText(out, adapter.gateway);
        WriteText(out, adapter.dhcpServer);
        WriteText(out, adapter.dnsServer1);
        WriteText(out, adapter.dnsServer2);
        WriteInt32(out, adapter.dhcpEnabled);
        if (version > kWirelessMinVersion)
            WriteInt32(out, adapter.wireless);
    }

    WriteInt32(out, static_cast<int32_t>(record.fourTextEntries.size()));
    for (const FourTextEntry& entry : record.fourTextEntries) {
        WriteText(out, entry.text1);
        WriteText(out, entry.text2);
        WriteText(out, entry.text3);
        WriteText(out, entry.text4);
        if (version > kDiskDeviceMinVersion)
            WriteInt32(out, 0);
    }

    WriteText(out, system.osName);
    WriteText(out, system.spareText1);
    WriteText(out, system.spareText2);
    WriteText(out, system.spareText3);
    WriteText(out, system.spareText4);
    WriteText(out, system.osInstallDate);
    WriteText(out, system.spareFlag == "0" ? "0" : "1");
    WriteText(out, system.collectionName);
    WriteText(out, system.domainName);
    WriteText(out, system.architecture);
    WriteText(out, system.osVersion);
    WriteText(out, record.lastLoginUser);
    WriteText(out, record.lastLoginText);
    // The 64-bit login time is stored as an int32 through TimeToFileValue.
    WriteInt32(out, TimeToFileValue(record.lastLoginTime));

    WriteInt32(out, static_cast<int32_t>(record.textNumberEntries.size()));
    for (const TextNumberEntry& entry : record.textNumberEntries) {
        WriteText(out, entry.text);
        WriteInt32(out, entry.number);
    }

    // The body ends in one zero, or in two at versions above 10010.
    WriteInt32(out, 0);
    if (version > kClosingZeroMinVersion)
        WriteInt32(out, 0);
}

} // namespace

CHWInfoManager::CHWInfoManager(const std::string& resultDir, const std::string& outputDir,
                               HardwareRecord* record)
    : CBaseInfoManager(resultDir, outputDir, record) {}

CHWInfoManager::~CHWInfoManager() = default;

void CHWInfoManager::WriteDataFile(const std::string& path) {
    DataFileStream out;
    OpenDataFile(out, path);
    // SetHeaderFields fills the header that the next line writes, so it must come first. WriteBody
    // takes its gate version from that header, so body and header agree on it.
    SetHeaderFields();
    WriteHeader(out, header);
    // A null record still writes the full layout, with every list count zero.
    static const HardwareRecord emptyRecord;
    WriteBody(out, record != nullptr ? *record : emptyRecord, header.formatVersion);
    FinishDataFile(out, path);
}

void CHWInfoManager::SetHeaderFields() {
    const SystemEntry& system = FirstSystem(record);
    // Host name and UUID come from systems[0], or are empty when there is no entry.
    FillHeader(kHardwareFormatVersion, kHardwareContentCode, system.hostName, system.uuid);
}

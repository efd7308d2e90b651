// Hardware inventory producer: fills the shared HardwareRecord from the result directory
// (Linux command output, or property-list reports when "hardware.xml" is present) and writes
// the hardware data file.
#pragma once

#include "datafile/BaseInfoManager.h"
#include "hardware/HardwareRecord.h"

#include <string>

class CHWInfoManager : public CBaseInfoManager {
public:
    CHWInfoManager(const std::string& resultDir, const std::string& outputDir,
                   HardwareRecord* record);
    ~CHWInfoManager() override;

    void Collect() override;
    void WriteDataFile(const std::string& path) override;
    int FileKind() const override { return 12; }

    // Linux path.
    void CollectLinuxHardware(HardwareRecord& record);
    void ReadSystemInfo(HardwareRecord& record);
    void ReadOsInfo(SystemEntry& system);
    void ReadCpuInfo(HardwareRecord& record);
    void ReadMemoryInfo(HardwareRecord& record);
    void ReadPhysicalDisks(HardwareRecord& record);
    void ReadLogicalDisks(HardwareRecord& record);
    void ReadVideo(HardwareRecord& record);
    void ReadNetworkAdapters(HardwareRecord& record);

    // Property-list path.
    void CollectPlistHardware(HardwareRecord& record);
    void ReadPlistSystem(HardwareRecord& record);
    void ReadPlistMemory(HardwareRecord& record);
    void ReadPlistDisks(HardwareRecord& record);
    void ReadPlistVolumes(HardwareRecord& record);
    void ReadPlistVideo(HardwareRecord& record);
    void ReadPlistNetwork(HardwareRecord& record);
    void ReadLastLogin(HardwareRecord& record);

protected:
    void SetHeaderFields();

    // Set when the hardware report names its processor by "chip_type" (single-item memory
    // layout); decided before the system and memory collectors run.
    bool chipTypeMode = false;
};

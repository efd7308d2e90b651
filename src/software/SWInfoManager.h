// Software inventory producer: collects installed packages or applications from the result
// directory and writes the software data file. Reads only system entry 0 of the shared
// HardwareRecord, for its header.
#pragma once

#include "datafile/BaseInfoManager.h"
#include "hardware/HardwareRecord.h"
#include "software/SoftwareEntry.h"

#include <string>
#include <vector>

class CSWInfoManager : public CBaseInfoManager {
public:
    CSWInfoManager(const std::string& resultDir, const std::string& outputDir,
                   HardwareRecord* record);
    ~CSWInfoManager() override;

    void Collect() override; // CollectSoftware
    void WriteDataFile(const std::string& path) override;
    int FileKind() const override { return 1; }

    void CollectSoftware();
    void ReadPackagesWithInstallTime();
    void ReadPackagesWithInstallLog();
    void ReadApplicationsPlist();

    const std::vector<SoftwareEntry>& Software() const { return software; }

protected:
    void SetHeaderFields();

    std::vector<SoftwareEntry> software;
};

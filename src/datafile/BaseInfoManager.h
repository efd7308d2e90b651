// The shared run sequence of both inventory producers: collect, write a data file under a
// temporary name, name it and publish it into the output directory.
#pragma once

#include "datafile/DataFile.h"

#include <string>

struct HardwareRecord;

class CBaseInfoManager {
public:
    CBaseInfoManager(const std::string& resultDir, const std::string& outputDir,
                     HardwareRecord* record);
    virtual ~CBaseInfoManager();

    void SetAgentVersion(const std::string& version);
    std::string GetOutputPath() const;

    virtual void Run();
    virtual void Collect() = 0;
    virtual void WriteDataFile(const std::string& path) = 0;
    virtual void PublishFile(const std::string& temporaryPath, const std::string& finalPath);
    virtual std::string MakeFileName();
    virtual int FileKind() const = 0;

protected:
    // The header fields both kinds fill the same way; startTime and endTime stay as the
    // collect step set them.
    void FillHeader(int32_t formatVersion, int32_t contentCode, const std::string& hostName,
                    const std::string& uuid);

    HardwareRecord* record; // not owned
    std::string resultDir;
    std::string outputDir;
    std::string outputPath;
    DataFileHeader header;
    std::string agentVersion;
};

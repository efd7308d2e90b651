/*
 * Builds the software producer on the shared base and writes its data file: a header from system
 * entry 0 of the record, the entry count, each entry's six fields, then a closing 32-bit zero.
 */
#include "software/SWInfoManager.h"

#include <fstream>

namespace {

// Both constants go to FillHeader whether or not a system entry exists.
const int32_t kSoftwareFormatVersion = 10004;
const int32_t kSoftwareContentCode = 6;

} // namespace

CSWInfoManager::CSWInfoManager(const std::string& resultDir, const std::string& outputDir,
                               HardwareRecord* record)
    : CBaseInfoManager(resultDir, outputDir, record) {}

CSWInfoManager::~CSWInfoManager() = default;

void CSWInfoManager::WriteDataFile(const std::string& path) {
    DataFileStream out;
    OpenDataFile(out, path);
    SetHeaderFields();
    WriteHeader(out, header);
    WriteInt32(out, static_cast<int32_t>(software.size()));
    for (const SoftwareEntry& entry : software) {
        WriteInt32(out, TimeToFileValue(entry.installTime));
        WriteText(out, entry.name);
        WriteText(out, entry.spareText1);
        WriteText(out, entry.version);
        WriteText(out, entry.spareText2);
        WriteInt32(out, entry.spareNumber);
    }
    // The closing zero is written even for an empty list, so that file holds a zero count followed
    // by this zero.
    WriteInt32(out, 0);
    FinishDataFile(out, path);
}

void CSWInfoManager::SetHeaderFields() {
    // Without a system entry (property-list path without a UUID) the header carries an empty
    // host name and UUID rather than stopping the run.
    if (record != nullptr && !record->systems.empty())
        FillHeader(kSoftwareFormatVersion, kSoftwareContentCode, record->systems[0].hostName,
                   record->systems[0].uuid);
    else
        FillHeader(kSoftwareFormatVersion, kSoftwareContentCode, std::string(), std::string());
}

#include "software/SWInfoManager.h"

// Placeholder: writer and header step arrive with the data-file work.
CSWInfoManager::CSWInfoManager(const std::string& resultDir, const std::string& outputDir,
                               HardwareRecord* record)
    : CBaseInfoManager(resultDir, outputDir, record) {}

CSWInfoManager::~CSWInfoManager() = default;

void CSWInfoManager::WriteDataFile(const std::string&) {}
void CSWInfoManager::SetHeaderFields() {}

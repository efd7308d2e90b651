#include "hardware/HWInfoManager.h"

// Placeholder: writer and header step arrive with the data-file work.
CHWInfoManager::CHWInfoManager(const std::string& resultDir, const std::string& outputDir,
                               HardwareRecord* record)
    : CBaseInfoManager(resultDir, outputDir, record) {}

CHWInfoManager::~CHWInfoManager() = default;

void CHWInfoManager::WriteDataFile(const std::string&) {}
void CHWInfoManager::SetHeaderFields() {}

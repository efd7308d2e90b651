#include "datafile/BaseInfoManager.h"

// Placeholder: the run sequence arrives with the data-file work.
CBaseInfoManager::CBaseInfoManager(const std::string& resultDir_, const std::string& outputDir_,
                                   HardwareRecord* record_)
    : record(record_), resultDir(resultDir_), outputDir(outputDir_) {}

CBaseInfoManager::~CBaseInfoManager() = default;

void CBaseInfoManager::SetAgentVersion(const std::string& version) { agentVersion = version; }
std::string CBaseInfoManager::GetOutputPath() const { return outputPath; }
void CBaseInfoManager::Run() { Collect(); }
void CBaseInfoManager::PublishFile(const std::string&, const std::string&) {}
std::string CBaseInfoManager::MakeFileName() { return std::string(); }

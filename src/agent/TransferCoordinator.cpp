#include "agent/TransferCoordinator.h"

#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"
#include "util/TextUtil.h"

#include <iostream>

// Placeholder: the run sequence arrives with the agent work.
CTransferCoordinator::CTransferCoordinator() = default;
CTransferCoordinator::~CTransferCoordinator() = default;

void CTransferCoordinator::SetInstallDir(const std::string& dir) { installDir = dir; }
void CTransferCoordinator::Initialize(const std::string& dir) { workDir = dir; }
void CTransferCoordinator::SetVersion(const std::string& v) { version = v; }
void CTransferCoordinator::RunInventory() {}
void CTransferCoordinator::CleanUp() {}
void CTransferCoordinator::Finish() {}

void CTransferCoordinator::Notify(const std::string& message,
                                  const std::map<std::string, std::string>&) {
    std::cout << message << "\n";
}
void CTransferCoordinator::WriteLog(const std::string&) {}
void CTransferCoordinator::ReportProgress(uint32_t, uint32_t) {
    Notify("UPDATE_PROGRESS", parameters);
}
void CTransferCoordinator::AddListener(CAbstractListener* listener) { listeners.insert(listener); }
void CTransferCoordinator::PruneLogs() {}
void CTransferCoordinator::OnNotify(const std::string&, const std::map<std::string, std::string>&) {}
void CTransferCoordinator::OnLog(const std::string& message) { WriteLog(message); }

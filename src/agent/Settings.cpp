#include "agent/Settings.h"
#include "agent/TransferCoordinator.h"

// Placeholder: the settings readers arrive with the upload work.
void GetConfigString(const std::string&, const std::string&, const std::string& defaultValue,
                     std::string& output, size_t, const std::string&) {
    output = defaultValue;
}

int32_t GetConfigInt(const std::string&, const std::string&, int32_t defaultValue,
                     const std::string&) {
    return defaultValue;
}

bool CTransferCoordinator::IsConfigMissing() const { return true; }
void CTransferCoordinator::LoadSettings() {}

#include "hardware/HWInfoManager.h"

// Placeholder: the property-list collectors arrive with the software and report work.
void CHWInfoManager::CollectPlistHardware(HardwareRecord&) {}
void CHWInfoManager::ReadPlistSystem(HardwareRecord&) {}
void CHWInfoManager::ReadPlistMemory(HardwareRecord&) {}
void CHWInfoManager::ReadPlistDisks(HardwareRecord&) {}
void CHWInfoManager::ReadPlistVolumes(HardwareRecord&) {}
void CHWInfoManager::ReadPlistVideo(HardwareRecord&) {}
void CHWInfoManager::ReadPlistNetwork(HardwareRecord&) {}
void CHWInfoManager::ReadLastLogin(HardwareRecord&) {}

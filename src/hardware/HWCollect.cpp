#include "hardware/HWInfoManager.h"

#include <ctime>

// Placeholder: the collectors arrive with the Linux inventory work.
void CHWInfoManager::Collect() {
    header.startTime = time(nullptr);
    header.endTime = time(nullptr);
}

#include "software/SWInfoManager.h"

#include <ctime>

// Placeholder: the collectors arrive with the software inventory work.
void CSWInfoManager::Collect() { CollectSoftware(); }

void CSWInfoManager::CollectSoftware() {
    header.startTime = time(nullptr);
    software.clear();
    header.endTime = time(nullptr);
}

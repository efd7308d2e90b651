// Managers whose lists the benchmarks fill directly, with no collection step.
#pragma once

#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

class BenchSWManager : public CSWInfoManager {
public:
    explicit BenchSWManager(HardwareRecord* record) : CSWInfoManager("", "", record) {}
    void Collect() override {}
    std::vector<SoftwareEntry>& List() { return software; }
};

class BenchHWManager : public CHWInfoManager {
public:
    explicit BenchHWManager(HardwareRecord* record) : CHWInfoManager("", "", record) {}
    void Collect() override {}
};

// One installed product in the software data file.
#pragma once

#include <cstdint>
#include <string>

struct SoftwareEntry {
    int64_t installTime = 0; // seconds since the epoch; 0 when unknown
    std::string name;
    std::string spareText1;
    std::string version;
    std::string spareText2;
    int32_t spareNumber = 0;
};

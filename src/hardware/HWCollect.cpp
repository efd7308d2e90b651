#include "hardware/HWInfoManager.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <ctime>

void CHWInfoManager::Collect() {
    header.startTime = time(nullptr);
    // Any entry named "hardware.xml", even a dangling link, marks a property-list report. Other
    // status errors (no search permission) propagate to the caller.
    const boost::filesystem::file_status status =
        boost::filesystem::symlink_status(JoinPath(resultDir, "hardware.xml"));
    if (boost::filesystem::exists(status))
        CollectPlistHardware(*record);
    else
        CollectLinuxHardware(*record);
    header.endTime = time(nullptr);
}

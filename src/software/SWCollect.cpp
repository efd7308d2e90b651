/*
 * Fills the software list from the result directory, picking one reader by which entries exist:
 * nothing happens without "app"; with "hardware.xml" present, "app" is read as a property-list
 * application report; otherwise, with "app_install", package lines take their times from the
 * install log; otherwise the lines carry seconds themselves. Each reader appends to `software`,
 * which CollectSoftware clears first. A file that cannot be opened or parsed leaves the list empty
 * instead of failing the run.
 */
#include "software/SWInfoManager.h"

#include "plist/Plist.h"
#include "software/SoftwareParsers.h"
#include "util/BoundedFile.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <ctime>

namespace {

// symlink_status does not follow links, so a dangling link counts as present; the error-code form
// makes a failed check read as absent instead of throwing.
bool EntryExists(const std::string &path) {
    boost::system::error_code ec;
    return boost::filesystem::exists(boost::filesystem::symlink_status(path, ec));
}

void Append(std::vector<SoftwareEntry> &list, const std::vector<SoftwareEntry> &found) {
    list.insert(list.end(), found.begin(), found.end());
}

} // namespace

void CSWInfoManager::Collect() {
    CollectSoftware();
}

void CSWInfoManager::CollectSoftware() {
    header.startTime = time(nullptr);
    software.clear();
    if (EntryExists(JoinPath(resultDir, "app"))) {
        if (EntryExists(JoinPath(resultDir, "hardware.xml")))
            ReadApplicationsPlist();
        else if (EntryExists(JoinPath(resultDir, "app_install")))
            ReadPackagesWithInstallLog();
        else
            ReadPackagesWithInstallTime();
    }
    header.endTime = time(nullptr);
}

// The package lists are read as CResultFile reads them (regular files only, within bounds):
// a planted FIFO or device costs the software list, never the run.
void CSWInfoManager::ReadPackagesWithInstallTime() {
    CResultFile app(JoinPath(resultDir, "app"), kMaxPackageListBytes);
    if (!app.IsOpen())
        return;
    Append(software, ParsePackagesWithInstallTime(app));
}

void CSWInfoManager::ReadPackagesWithInstallLog() {
    std::map<std::string, std::string> log;
    {
        // The braces close the install log before "app" is opened; a missing log leaves the map
        // empty, so every entry gets install time 0.
        CResultFile installLog(JoinPath(resultDir, "app_install"), kMaxPackageListBytes);
        if (installLog.IsOpen())
            log = ParseInstallLog(installLog);
    }
    CResultFile app(JoinPath(resultDir, "app"), kMaxPackageListBytes);
    if (!app.IsOpen())
        return;
    Append(software, ParsePackagesWithInstallLog(app, log));
}

void CSWInfoManager::ReadApplicationsPlist() {
    bool acrobatPro = IsAcrobatPro();
    boost::any root;
    const std::string path = JoinPath(resultDir, "app");
    if (!IsRegularFileWithin(path, kMaxReportFileBytes))
        return;
    try {
        Plist::loadFile(path.c_str(), root);
    } catch (const std::exception &) {
        // A broken application report costs only the software list, never the run.
        return;
    }
    Append(software, ParseApplicationsReport(root, acrobatPro));
}

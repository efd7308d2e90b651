#include "software/SWInfoManager.h"

#include "plist/Plist.h"
#include "software/SoftwareParsers.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <ctime>
#include <fstream>

namespace {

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

void CSWInfoManager::ReadPackagesWithInstallTime() {
    std::ifstream app(JoinPath(resultDir, "app"));
    if (!app)
        return;
    Append(software, ParsePackagesWithInstallTime(app));
}

void CSWInfoManager::ReadPackagesWithInstallLog() {
    std::map<std::string, std::string> log;
    {
        std::ifstream installLog(JoinPath(resultDir, "app_install"));
        if (installLog)
            log = ParseInstallLog(installLog);
    }
    std::ifstream app(JoinPath(resultDir, "app"));
    if (!app)
        return;
    Append(software, ParsePackagesWithInstallLog(app, log));
}

void CSWInfoManager::ReadApplicationsPlist() {
    bool acrobatPro = IsAcrobatPro();
    boost::any root;
    try {
        Plist::loadFile(JoinPath(resultDir, "app").c_str(), root);
    } catch (const std::exception &) {
        // A broken application report costs only the software list, never the run.
        return;
    }
    Append(software, ParseApplicationsReport(root, acrobatPro));
}

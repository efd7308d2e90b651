#include "datafile/BaseInfoManager.h"

#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <ctime>

namespace fs = boost::filesystem;

namespace {

void RemoveQuietly(const std::string &path) {
    boost::system::error_code ignored;
    fs::remove(path, ignored);
}

} // namespace

CBaseInfoManager::CBaseInfoManager(const std::string &resultDir_, const std::string &outputDir_,
                                   HardwareRecord *record_)
    : record(record_), resultDir(resultDir_), outputDir(outputDir_) {}

CBaseInfoManager::~CBaseInfoManager() = default;

void CBaseInfoManager::SetAgentVersion(const std::string &version) {
    agentVersion = version;
}

std::string CBaseInfoManager::GetOutputPath() const {
    return outputPath;
}

void CBaseInfoManager::Run() {
    Collect();
    const std::string temporaryPath =
        (fs::temp_directory_path() / fs::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
    try {
        WriteDataFile(temporaryPath);
    } catch (...) {
        // A half-written temporary file is of no use to anyone.
        RemoveQuietly(temporaryPath);
        throw;
    }
    outputPath = JoinPath(outputDir, MakeFileName());
    PublishFile(temporaryPath, outputPath);
}

void CBaseInfoManager::PublishFile(const std::string &temporaryPath, const std::string &finalPath) {
    boost::system::error_code ec;
    const bool destinationExisted = fs::exists(fs::symlink_status(finalPath, ec));
    try {
        fs::copy_file(temporaryPath, finalPath, fs::copy_options::none); // fails if it exists
    } catch (...) {
        // Never leave a partial copy where the upload could pick it up, but never touch a
        // file of the same name that was there before us either.
        if (!destinationExisted)
            RemoveQuietly(finalPath);
        RemoveQuietly(temporaryPath);
        throw;
    }
    fs::remove(temporaryPath);
}

std::string CBaseInfoManager::MakeFileName() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char stamp[32] = "";
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return FormatText("KX-%d-%02d%s.dat", 0, FileKind(), stamp);
}

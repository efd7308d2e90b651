/*
 * Sends the agent's data files to the configured server. A connection check comes first. Then each
 * file whose name starts with "KX-" is uploaded to one fixed server path with the configured
 * credentials, and every outcome goes to the notify callback. CTransferCoordinator::Upload routes
 * those messages into Notify.
 */
#include "agent/Upload.h"

#include "agent/TransferCoordinator.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include <iostream>

const char* const kUploadPath = "/SPOOL/agent/decryptdata";

namespace {

std::string ErrorLine(const CHttpUploader& uploader) {
    return "err: " + std::to_string(static_cast<uint32_t>(uploader.LastResult())) +
           ", code: " + std::to_string(static_cast<uint32_t>(uploader.LastStatus()));
}

} // namespace

bool UploadDataFiles(const AgentSettings& settings, const std::vector<std::string>& dataFiles,
                     const std::function<void(const std::string&)>& notify,
                     const TransferLimits& limits) {
    // The message shows the port as configured, even when it is out of range.
    const std::string baseUrl = MakeBaseUrl(settings.ssl, settings.server, settings.port);

    curl_global_init(CURL_GLOBAL_ALL);
    CHttpUploader uploader(settings.server, settings.port, settings.ssl, settings.caFile, limits);
    // A failed check ends the step before any file is tried, and the result is false.
    if (!uploader.CheckConnection()) {
        notify(baseUrl + " に接続失敗しました。");
        notify(ErrorLine(uploader));
        return false;
    }

    std::vector<std::pair<std::string, std::string>> selected; // path, file name
    for (const std::string& path : dataFiles) {
        std::string name = boost::filesystem::path(path).filename().string();
        // Only the file name is tested, not its directory; a name shorter than three characters
        // simply does not match.
        if (name.compare(0, 3, "KX-") == 0) {
            std::cout << name << "\n";
            selected.emplace_back(path, name);
        }
    }

    bool allSent = true;
    // A refused file does not stop the loop, so every selected file is tried and one refusal makes
    // the result false. With no selected file the result is true.
    for (const auto& file : selected) {
        if (uploader.UploadFile(file.first, kUploadPath, "", settings.userName,
                                settings.password)) {
            notify("アップロード成功[" + file.second + "]");
        } else {
            notify("アップロード失敗[" + file.second + "]");
            notify(ErrorLine(uploader));
            allSent = false;
        }
    }
    return allSent;
}

bool CTransferCoordinator::Upload() {
    // Without config.ini there is no server: progress shows complete and true is returned, so the
    // caller goes on as after a successful upload.
    if (IsConfigMissing()) {
        ReportProgress(100, 100);
        return true;
    }
    return UploadDataFiles(settings, dataFiles,
                           [this](const std::string& message) { Notify(message, parameters); });
}

#include "agent/HttpUploader.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <sys/stat.h>

namespace {

// The server's answer to an upload is judged by its status alone; its body is dropped instead of
// reaching the console.
size_t DiscardBody(char *, size_t size, size_t count, void *) {
    return size * count;
}

size_t AppendToBuffer(char *data, size_t size, size_t count, void *userData) {
    static_cast<std::string *>(userData)->append(data, size * count);
    return size * count;
}

// The file being sent and how many of its bytes are still to go: a file that grows while it is
// sent never makes the body longer than the announced size.
struct UploadSource {
    FILE *file = nullptr;
    curl_off_t left = 0;
};

size_t ReadFromFile(char *buffer, size_t size, size_t count, void *userData) {
    UploadSource *source = static_cast<UploadSource *>(userData);
    size_t wanted = size * count;
    if (static_cast<curl_off_t>(wanted) > source->left)
        wanted = static_cast<size_t>(source->left);
    if (wanted == 0)
        return 0;
    size_t got = std::fread(buffer, 1, wanted, source->file);
    if (got == 0 && std::ferror(source->file))
        return CURL_READFUNC_ABORT;
    source->left -= static_cast<curl_off_t>(got);
    return got;
}

} // namespace

CHttpUploader::CHttpUploader(const std::string &host, int32_t port, bool tls,
                             const std::string &caFile, const TransferLimits &limits)
    : handle(curl_easy_init()), host(host), port(port), tls(tls), caFile(caFile), limits(limits) {}

CHttpUploader::~CHttpUploader() {
    if (handle)
        curl_easy_cleanup(handle);
}

std::string CHttpUploader::BaseUrl() const {
    return std::string(tls ? "https" : "http") + "://" + host + ":" +
           std::to_string(static_cast<uint32_t>(port));
}

// Options every request shares; set after the options of each request because the handle was
// reset just before.
void CHttpUploader::SetCommonOptions() {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (caFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
}

bool CHttpUploader::Perform() {
    CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        lastResult = static_cast<int32_t>(result);
        return false;
    }
    lastResult = 0;
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    lastStatus = static_cast<int32_t>(status);
    return lastStatus >= 200 && lastStatus <= 299;
}

bool CHttpUploader::CheckConnection() {
    if (!handle) {
        lastResult = CURLE_FAILED_INIT;
        return false;
    }
    const std::string url = BaseUrl();
    std::string response;
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendToBuffer);
    SetCommonOptions();
    return Perform();
}

bool CHttpUploader::UploadFile(const std::string &filePath, const std::string &uploadPath,
                               const std::string &, const std::string &user,
                               const std::string &password) {
    const std::string url =
        BaseUrl() + uploadPath + "/" + boost::filesystem::path(filePath).filename().string();

    // Only a regular file is sent; its size is fixed here and announced as the body length.
    UploadSource source;
    source.left = -1;
    source.file = std::fopen(filePath.c_str(), "rb");
    struct stat info;
    if (source.file && fstat(fileno(source.file), &info) == 0 && S_ISREG(info.st_mode))
        source.left = static_cast<curl_off_t>(info.st_size);

    std::cout << filePath << "\n" << url << "\n";

    // A file that cannot be opened or measured fails like a broken transfer, without a request.
    if (!source.file || source.left < 0 || !handle) {
        if (source.file)
            std::fclose(source.file);
        lastResult = handle ? CURLE_READ_ERROR : CURLE_FAILED_INIT;
        return false;
    }

    const curl_off_t size = source.left;
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_READDATA, &source);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    SetCommonOptions();
    bool sent = Perform();
    std::fclose(source.file);
    return sent;
}

#include "agent/HttpUploader.h"

#include <boost/filesystem.hpp>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <cstdio>
#include <iostream>
#include <netinet/in.h>
#include <sys/stat.h>

namespace {

bool IsHostNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

template <typename Predicate> bool AllOf(const std::string& text, Predicate predicate) {
    for (char c : text)
        if (!predicate(c))
            return false;
    return true;
}

// The file being sent and how many of its bytes are still to go: a file that grows while it is
// sent never makes the body longer than the announced size.
struct UploadSource {
    FILE* file = nullptr;
    curl_off_t left = 0;
};

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* userData) {
    UploadSource* source = static_cast<UploadSource*>(userData);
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

std::string HostForUrl(const std::string& server) {
    std::string text = server;
    const bool bracketed = !text.empty() && text.front() == '[';
    if (bracketed) {
        if (text.size() < 3 || text.back() != ']')
            return std::string();
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty())
        return std::string();
    if (!bracketed && text.find(':') == std::string::npos)
        return AllOf(text, IsHostNameCharacter) ? text : std::string();

    // An IPv6 address, with a zone (the interface of a link-local address) after '%'.
    const size_t percent = text.find('%');
    const std::string address = text.substr(0, percent);
    const std::string zone = percent == std::string::npos ? "" : text.substr(percent + 1);
    in6_addr parsed;
    if (!AllOf(address, IsAddressCharacter) || inet_pton(AF_INET6, address.c_str(), &parsed) != 1 ||
        (percent != std::string::npos && (zone.empty() || !AllOf(zone, IsHostNameCharacter))))
        return std::string();
    return "[" + address + (zone.empty() ? "" : "%25" + zone) + "]";
}

std::string MakeBaseUrl(bool tls, const std::string& server, int64_t port) {
    const std::string host = HostForUrl(server);
    return std::string(tls ? "https" : "http") + "://" + (host.empty() ? server : host) + ":" +
           std::to_string(port);
}

CHttpUploader::CHttpUploader(const std::string& host, int32_t port, bool tls,
                             const std::string& caFile, const TransferLimits& limits)
    : handle(curl_easy_init()), host(host), port(port), tls(tls), caFile(caFile), limits(limits) {}

CHttpUploader::~CHttpUploader() {
    if (handle)
        curl_easy_cleanup(handle);
}

std::string CHttpUploader::BaseUrl() const {
    return MakeBaseUrl(tls, host, port);
}

// A request only goes out to a well-formed host and a usable port: a stray "/", "@" or "?" in
// the Server setting would otherwise send it (and its credentials) somewhere else.
bool CHttpUploader::Addressable() {
    if (!HostForUrl(host).empty() && port >= 1 && port <= 65535)
        return true;
    lastResult = CURLE_URL_MALFORMAT;
    return false;
}

size_t CHttpUploader::TakeResponse(char* data, size_t size, size_t count, void* userData) {
    Response* response = static_cast<Response*>(userData);
    const size_t bytes = size * count;
    if (bytes > response->limit - response->received)
        return 0; // libcurl aborts the transfer with CURLE_WRITE_ERROR
    response->received += bytes;
    if (response->kept)
        response->kept->append(data, bytes);
    return bytes;
}

// Options every request shares; set after the options of each request because the handle was
// reset just before.
void CHttpUploader::SetCommonOptions(Response& response) {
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
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, limits.requestSeconds);
    response.limit = limits.maxResponseBytes;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, TakeResponse);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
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
    if (!Addressable())
        return false;
    const std::string url = BaseUrl();
    std::string buffer; // the answer is never looked at
    Response response;
    response.kept = &buffer;
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The headers reach the write callback, so they count toward the answer's limit there.
    curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
    SetCommonOptions(response);
    return Perform();
}

bool CHttpUploader::UploadFile(const std::string& filePath, const std::string& uploadPath,
                               const std::string&, const std::string& user,
                               const std::string& password) {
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
    const bool readable = source.file && source.left >= 0;
    if (!readable || !handle || !Addressable()) {
        if (source.file)
            std::fclose(source.file);
        if (!handle)
            lastResult = CURLE_FAILED_INIT;
        else if (!readable)
            lastResult = CURLE_READ_ERROR;
        return false; // (an unusable address has set its own result)
    }

    const curl_off_t size = source.left;
    Response response; // headers and body of the answer, counted and dropped
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_READDATA, &source);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, size);
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, TakeResponse);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &response);
    SetCommonOptions(response);
    bool sent = Perform();
    std::fclose(source.file);
    return sent;
}

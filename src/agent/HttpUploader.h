// A small HTTP(S) client around one libcurl easy handle: a connection check (HEAD on the base
// URL) and PUT uploads of whole files with Basic authentication.
#pragma once

#include <cstdint>
#include <string>

typedef void CURL;

// Bounds on every request, so that a server that accepts connections and never answers cannot
// keep a scheduled run from ending. Only tests shorten them.
struct TransferLimits {
    long connectTimeoutSeconds = 30;
    // A transfer slower than 1 byte per second for this long is aborted.
    long stallSeconds = 60;
};

class CHttpUploader {
public:
    // `caFile` empty: certificates are not verified (installed servers often use self-signed
    // ones). Otherwise peer and host name are verified against that CA bundle.
    CHttpUploader(const std::string &host, int32_t port, bool tls, const std::string &caFile = "",
                  const TransferLimits &limits = TransferLimits());
    ~CHttpUploader();
    CHttpUploader(const CHttpUploader &) = delete;
    CHttpUploader &operator=(const CHttpUploader &) = delete;

    // HEAD request on the base URL without credentials; true for a 2xx answer.
    bool CheckConnection();

    // PUT of the file's bytes to base URL + uploadPath + "/" + file name; true for a 2xx answer.
    // `unused` is accepted for callers that pass a third text and is ignored.
    bool UploadFile(const std::string &filePath, const std::string &uploadPath,
                    const std::string &unused, const std::string &user,
                    const std::string &password);

    // libcurl result of the last request (0 when it got a response).
    int32_t LastResult() const { return lastResult; }
    // HTTP status of the last request that got a response (0 before any).
    int32_t LastStatus() const { return lastStatus; }

    // scheme "://" host ":" port, nothing escaped.
    std::string BaseUrl() const;

private:
    void SetCommonOptions();
    bool Perform();

    int32_t lastResult = 0;
    int32_t lastStatus = 0;
    CURL *handle = nullptr;
    std::string host;
    int32_t port = 0;
    bool tls = false;
    std::string caFile;
    TransferLimits limits;
};

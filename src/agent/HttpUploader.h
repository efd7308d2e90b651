// A small HTTP(S) client around one libcurl easy handle: a connection check (HEAD on the base
// URL) and PUT uploads of whole files with Basic authentication.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef void CURL;

// Bounds on every request, so that no server (nor anyone in the path) can keep a scheduled run
// from ending or make it hold an unbounded answer: a connection check and two uploads end
// within five minutes whatever the other side does. Only tests shorten them.
struct TransferLimits {
    long connectTimeoutSeconds = 30;
    // A transfer slower than 1 byte per second for this long is aborted.
    long stallSeconds = 60;
    // Whole request, from connecting to the last byte of the answer.
    long requestSeconds = 90;
    // The answer (status line, headers and body) is judged by its status alone; one longer
    // than this is cut off and the request fails.
    size_t maxResponseBytes = 64 * 1024;
};

// The Server setting as it stands in a URL: a host name or IPv4 address unchanged, an IPv6
// address in brackets (also when written with them; a zone as in "fe80::1%eth0" is kept).
// Empty when the setting is empty or holds anything that would change where a request goes:
// "/", "?", "#", "@", white space, or any character that is no part of a host name.
std::string HostForUrl(const std::string& server);

// scheme "://" host ":" port; the host as HostForUrl gives it, or as configured when that is
// not usable (the text then only appears in messages).
std::string MakeBaseUrl(bool tls, const std::string& server, int64_t port);

class CHttpUploader {
public:
    // `caFile` empty: certificates are not verified (installed servers often use self-signed
    // ones). Otherwise peer and host name are verified against that CA bundle.
    CHttpUploader(const std::string& host, int32_t port, bool tls, const std::string& caFile = "",
                  const TransferLimits& limits = TransferLimits());
    ~CHttpUploader();
    CHttpUploader(const CHttpUploader&) = delete;
    CHttpUploader& operator=(const CHttpUploader&) = delete;

    // HEAD request on the base URL without credentials; true for a 2xx answer. A Server
    // setting that HostForUrl refuses, or a port outside 1 to 65535, fails at once with
    // CURLE_URL_MALFORMAT and sends nothing.
    bool CheckConnection();

    // PUT of the file's bytes to base URL + uploadPath + "/" + file name; true for a 2xx answer.
    // `unused` is accepted for callers that pass a third text and is ignored.
    bool UploadFile(const std::string& filePath, const std::string& uploadPath,
                    const std::string& unused, const std::string& user,
                    const std::string& password);

    // libcurl result of the last request (0 when it got a response).
    int32_t LastResult() const { return lastResult; }
    // HTTP status of the last request that got a response (0 before any).
    int32_t LastStatus() const { return lastStatus; }

    // MakeBaseUrl of the settings this client was made with.
    std::string BaseUrl() const;

private:
    // Counts what the server answers; past the limit the transfer is aborted.
    struct Response {
        std::string* kept = nullptr; // where the answer is collected, when it is wanted
        size_t received = 0;
        size_t limit = 0;
    };
    static size_t TakeResponse(char* data, size_t size, size_t count, void* userData);

    bool Addressable();
    void SetCommonOptions(Response& response);
    bool Perform();

    int32_t lastResult = 0;
    int32_t lastStatus = 0;
    CURL* handle = nullptr;
    std::string host;
    int32_t port = 0;
    bool tls = false;
    std::string caFile;
    TransferLimits limits;
};

// The floor for one agent run: a bare process linked to libcurl that makes the same two kinds of
// request as the agent (a HEAD to the server root, then a 10 KB PUT with Basic authentication)
// and nothing else. The end-to-end benchmark runs it side by side with the agent.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

size_t Discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

struct Body {
    const std::vector<char> *bytes;
    size_t offset;
};

size_t ReadBody(char *out, size_t size, size_t count, void *user) {
    auto *body = static_cast<Body *>(user);
    size_t n = std::min(size * count, body->bytes->size() - body->offset);
    std::memcpy(out, body->bytes->data() + body->offset, n);
    body->offset += n;
    return n;
}

bool Succeeded(CURL *curl, CURLcode result) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return result == CURLE_OK && status >= 200 && status <= 299;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE_URL USER PASSWORD\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    curl_global_init(CURL_GLOBAL_ALL);
    CURL *curl = curl_easy_init();

    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, base.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    bool ok = Succeeded(curl, curl_easy_perform(curl));

    std::vector<char> bytes(10 * 1024, 'x');
    Body body{&bytes, 0};
    const std::string url = base + "/SPOOL/agent/decryptdata/floor.dat";
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE, static_cast<long>(bytes.size()));
    curl_easy_setopt(curl, CURLOPT_USERNAME, argv[2]);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, argv[3]);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    ok = Succeeded(curl, curl_easy_perform(curl)) && ok;

    curl_easy_cleanup(curl);
    return ok ? 0 : 1;
}

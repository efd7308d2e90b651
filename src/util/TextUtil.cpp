#include "util/TextUtil.h"

#include "util/BoundedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Converts `in` completely. With `skipInvalid`, input bytes the converter rejects are skipped
// one at a time (glibc's //IGNORE alone may stop early on long inputs); otherwise the first
// rejection fails the call. Returns false on failure.
bool RunIconv(iconv_t cd, const std::string& in, bool skipInvalid, std::string& out) {
    std::vector<char> buffer(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    for (;;) {
        char* outPtr = buffer.data() + used;
        size_t outLeft = buffer.size() - used;
        size_t result = iconv(cd, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
        int err = errno;
        used = buffer.size() - outLeft;
        if (result != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Flush any shift state.
                outPtr = buffer.data() + used;
                outLeft = buffer.size() - used;
                if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1) &&
                    errno == E2BIG) {
                    buffer.resize(buffer.size() * 2);
                    continue;
                }
                used = buffer.size() - outLeft;
                break;
            }
            continue;
        }
        if (err == E2BIG) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if ((err == EILSEQ || err == EINVAL) && skipInvalid) {
            if (inLeft == 0)
                break; // everything consumed; glibc reports the skipped bytes this way
            ++inPtr;
            --inLeft;
            continue;
        }
        return false;
    }
    out.assign(buffer.data(), used);
    return true;
}

std::string Convert(const std::string& text, const std::string& from, const std::string& to,
                    bool skipInvalid) {
    const std::string input(text.c_str()); // up to the first NUL
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return input;
    std::string out;
    bool ok = RunIconv(cd, input, skipInvalid, out);
    iconv_close(cd);
    if (!ok)
        return input;
    return std::string(out.c_str()); // up to the first NUL
}

} // namespace

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string ReadFirstLine(const std::string& path) {
    CResultFile in(path);
    std::string line;
    bool overlong = false;
    // An overlong first line is no value at all, rather than the first part of one.
    if (!ReadBoundedLine(in, line, overlong) || overlong)
        return std::string();
    return Trim(line);
}

std::map<std::string, std::string> ReadKeyValueFile(const std::string& path) {
    std::map<std::string, std::string> values;
    CResultFile in(path);
    const size_t kMaxLine = 511;
    std::string raw;
    bool overlong = false;
    // An overlong line keeps its first 511 bytes; the rest of it is consumed unread.
    while (ReadBoundedLine(in, raw, overlong, kMaxLine)) {
        const std::string line(raw.c_str()); // up to the first NUL
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        values[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return values;
}

std::string JoinPath(const std::string& base, const std::string& second) {
    if (second.empty())
        return base;
    std::string result = base;
    if (second[0] != '/' && !result.empty() && result.back() != '/')
        result += '/';
    result += second;
    return result;
}

std::string FormatText(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return std::string();
    return std::string(buffer);
}

std::string ConvertCharset(const std::string& text, const std::string& from, const std::string& to) {
    return Convert(text, from, to, false);
}

std::string ToShiftJis(const std::string& text) {
    return Convert(text, "UTF-8", "SHIFT-JIS//TRANSLIT//IGNORE", true);
}


#include "util/TextUtil.h"

#include "util/BoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace {

#include "util/ShiftJisTranslit.inc"

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Converts `in` completely; the first input the converter rejects fails the call. Returns false
// on failure.
bool RunIconv(iconv_t cd, const std::string& in, std::string& out) {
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
        return false;
    }
    out.assign(buffer.data(), used);
    return true;
}

std::string Convert(const std::string& text, const std::string& from, const std::string& to) {
    const std::string input(text.c_str()); // up to the first NUL
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return input;
    std::string out;
    bool ok = RunIconv(cd, input, out);
    iconv_close(cd);
    if (!ok)
        return input;
    return std::string(out.c_str()); // up to the first NUL
}

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes) and its code point;
// 0 when the bytes there are not one (stray continuation byte, overlong form, surrogate, beyond
// U+10FFFF, cut short).
size_t DecodeUtf8(const unsigned char* p, size_t left, uint32_t& codePoint) {
    const unsigned char lead = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    return length;
}

// What a character without a Shift-JIS form becomes: its entry in the frozen table (a close
// equivalent, possibly nothing), else '?'.
void AppendSubstitute(uint32_t codePoint, std::string& out) {
    const uint32_t* end = kTranslitCodes + sizeof kTranslitCodes / sizeof kTranslitCodes[0];
    const uint32_t* found = std::lower_bound(kTranslitCodes, end, codePoint);
    if (found == end || *found != codePoint) {
        out += '?';
        return;
    }
    const size_t index = static_cast<size_t>(found - kTranslitCodes);
    const size_t begin = index == 0 ? 0 : kTranslitEnds[index - 1];
    out.append(kTranslitBytes + begin, kTranslitEnds[index] - begin);
}

// UTF-8 to Shift-JIS with the plain converter, which consults no locale; the characters it
// refuses are substituted here from a fixed table rather than by the converter's
// transliteration, whose rules come from the process's LC_CTYPE (in the C locale "cafe" with an
// accent became "caf?"). Malformed input bytes are dropped one at a time.
std::string Utf8ToShiftJis(const std::string& text) {
    const std::string input(text.c_str()); // up to the first NUL
    iconv_t cd = iconv_open("SHIFT-JIS", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return input;
    std::string out;
    out.reserve(input.size() + 16);
    std::vector<char> buffer(input.size() * 2 + 16);
    char* inPtr = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        out.append(buffer.data(), buffer.size() - outLeft);
        if (result != static_cast<size_t>(-1) || err == E2BIG)
            continue;
        // EILSEQ or EINVAL: a character Shift-JIS lacks, or bytes that are not UTF-8.
        uint32_t codePoint = 0;
        const size_t length =
            DecodeUtf8(reinterpret_cast<const unsigned char*>(inPtr), inLeft, codePoint);
        if (length != 0)
            AppendSubstitute(codePoint, out);
        const size_t skip = length != 0 ? length : 1;
        inPtr += skip;
        inLeft -= skip;
    }
    iconv_close(cd);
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
    return Convert(text, from, to);
}

std::string ToShiftJis(const std::string& text) {
    return Utf8ToShiftJis(text);
}


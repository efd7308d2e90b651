/*
 * Names the distribution and its version from release text. Lines are read until one mentions a
 * known distribution, and that distribution's rule then reads the same stream again from its
 * start. Keywords are case-sensitive substring tests tried in a fixed order on each line, so a
 * line naming both Ubuntu and Debian takes the Ubuntu rule. Text with no keyword is named by its
 * first line.
 */
#include "hardware/Distribution.h"

#include "util/BoundedFile.h"

namespace {

using Result = std::pair<std::string, std::string>;

bool Contains(const std::string &text, const char *word) {
    return text.find(word) != std::string::npos;
}

// Every rule reads the file again from its first line.
void Rewind(std::istream &in) {
    // A scan that stopped on a failed read leaves the stream failed; without clear() the seek and
    // every read after it would fail too.
    in.clear();
    in.seekg(0);
}

std::string FirstLine(std::istream &in) {
    Rewind(in);
    std::string line;
    bool overlong = false;
    // An overlong first line names nothing.
    if (!ReadBoundedLine(in, line, overlong) || overlong)
        return std::string();
    return line;
}

Result FirstLineRule(std::istream &in) {
    const std::string first = FirstLine(in);
    return Result(first, ExtractVersionNumbers(first));
}

// Only a DISTRIB_DESCRIPTION line that ends the file names the release; any later line puts
// the plain name back.
Result DescriptionRule(std::istream &in) {
    // Position 21 skips 'DISTRIB_DESCRIPTION="'; the line's last character is the closing quote.
    const size_t kNameStart = 21;
    Result result("Ubuntu", std::string());
    Rewind(in);
    std::string line;
    while (ReadLine(in, line)) {
        if (!Contains(line, "DISTRIB_DESCRIPTION")) {
            result = Result("Ubuntu", std::string());
            continue;
        }
        // For DISTRIB_DESCRIPTION="Ubuntu 22.04.3 LTS", which is 40 characters, the name is the 18
        // characters from position 21, and the version, taken from the whole line, is 22.04.3.
        if (line.size() < kNameStart)
            result.first = "Ubuntu"; // too short to hold a quoted description
        else if (line.size() == kNameStart)
            result.first.clear();
        else
            result.first = line.substr(kNameStart, line.size() - 1 - kNameStart);
        result.second = ExtractVersionNumbers(line);
    }
    return result;
}

Result SuseRule(std::istream &in, const std::string &matched) {
    // The line matched by the scan is the default name. The last line holding SUSE replaces it,
    // and the last line holding VERSION gives the version after its first '='.
    Result result(matched, std::string());
    Rewind(in);
    std::string line;
    while (ReadLine(in, line)) {
        if (Contains(line, "SUSE"))
            result.first = line;
        if (Contains(line, "VERSION")) {
            size_t equals = line.find('=');
            result.second = equals == std::string::npos ? line : line.substr(equals + 1);
        }
    }
    return result;
}

} // namespace

std::string ExtractVersionNumbers(const std::string &line) {
    std::string result;
    size_t start = 0;
    for (;;) {
        size_t space = line.find(' ', start);
        const size_t end = space == std::string::npos ? line.size() : space;
        std::string piece;
        // Characters are filtered, not matched, so "kernel-5.4 x86_64" gives "5.4 8664"; double
        // spaces make empty pieces, which are dropped.
        for (size_t i = start; i < end; ++i)
            if ((line[i] >= '0' && line[i] <= '9') || line[i] == '.')
                piece += line[i];
        if (!piece.empty()) {
            if (!result.empty())
                result += ' ';
            result += piece;
        }
        if (space == std::string::npos)
            return result;
        start = space + 1;
    }
}

std::pair<std::string, std::string> DetectDistribution(std::istream &in) {
    std::string line;
    while (ReadLine(in, line)) {
        if (Contains(line, "Ubuntu"))
            return DescriptionRule(in);
        if (Contains(line, "Debian")) {
            const std::string first = FirstLine(in);
            // The version is the first line unchanged, not reduced to numbers.
            return Result("Debian " + first, first);
        }
        if (Contains(line, "Fedora") || Contains(line, "Oracle") || Contains(line, "Red Hat") ||
            Contains(line, "CentOS") || Contains(line, "Arch") || Contains(line, "Turbo"))
            return FirstLineRule(in);
        if (Contains(line, "SUSE"))
            return SuseRule(in, line);
        if (Contains(line, "Mandriva")) {
            const std::string first = FirstLine(in);
            // Both texts are the whole first line.
            return Result(first, first);
        }
        if (Contains(line, "Vine") || Contains(line, "Gentoo"))
            return FirstLineRule(in);
    }
    return FirstLineRule(in);
}

std::pair<std::string, std::string> DetectDistribution(const std::string &path) {
    CResultFile in(path);
    if (!in.IsOpen())
        return Result();
    return DetectDistribution(in);
}

// kxdump [--summary] FILE...: prints inventory data files (hardware or software) as JSON for
// admins, server pipelines and tests, or as a short summary for people. One file gives one
// JSON object, several give an array of objects; the shape is documented in
// datafile/DataFileReader.h. A damaged or unreadable file gives one line
// "kxdump: FILE: offset N: reason" on stderr and exit status 1; the other files are still
// printed.
//
// The files may come from hosts nobody vouches for, so memory stays near the size of the file
// read: the JSON is written while the file is decoded, after a first decoding pass has checked
// the whole file (a damaged file prints nothing).
#include "datafile/DataFileReader.h"
#include "datafile/DataFileSummary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] = "usage: kxdump [--summary] [--] FILE...\n"
                      "       kxdump --help | --version\n";

const char kHelp[] =
    "Prints hardware and software inventory data files (KX-*.dat) as JSON: one object for one\n"
    "file, an array of objects for several.\n"
    "\n"
    "  --summary   print a short summary of each file instead (machine, OS, CPUs, memory,\n"
    "              disks, volumes, adapters; number of packages), hardware files first\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of options: every argument after it is a file name\n"
    "\n"
    "A damaged or unreadable file gives one line \"kxdump: FILE: offset N: reason\" on\n"
    "standard error; the other files are still printed. Exit status: 0 when every file was\n"
    "read, 1 when one was not, 2 on a usage error. See kxdump(1).\n";

// Room read past the size the file had when opened, so that its end is seen without
// growing the buffer (which would copy it).
const size_t kReadSlack = 64 * 1024;

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return false;
    }
    bytes.assign(
        S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) + kReadSlack : kReadSlack, '\0');
    size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = read(fd, &bytes[used], bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    bytes.resize(used);
    return ok;
}

// Reads one file and runs `decode` on its bytes; false, after the file's error line, when it
// cannot be read or is damaged.
template <typename Decode>
bool ReadAndDecode(const std::string& path, std::string& bytes, Decode decode) {
    if (!ReadWholeFile(path, bytes)) {
        std::cerr << "kxdump: " << path << ": cannot read the file\n";
        return false;
    }
    try {
        decode(bytes);
    } catch (const std::exception& error) {
        std::cerr << "kxdump: " << path << ": " << error.what() << "\n";
        return false;
    }
    return true;
}

int PrintJson(const std::vector<std::string>& paths) {
    int status = 0;
    const bool array = paths.size() != 1;
    bool first = true;
    if (array)
        std::cout << "[";
    for (const std::string& path : paths) {
        std::string bytes;
        const auto check = [](const std::string& b) {
            DiscardSink discard;
            DecodeDataFile(b, discard);
        };
        if (!ReadAndDecode(path, bytes, check)) {
            status = 1;
            continue;
        }
        if (array)
            std::cout << (first ? "\n  " : ",\n  ");
        first = false;
        JsonWriter writer(std::cout, array ? 1 : 0);
        writer.BeginObject("");
        writer.Text("file", path);
        DecodeDataFile(bytes, writer);
        writer.End();
        if (!array)
            std::cout << "\n";
    }
    if (array)
        std::cout << (first ? "]\n" : "\n]\n");
    return status;
}

int PrintSummaries(const std::vector<std::string>& paths) {
    int status = 0;
    struct Printed {
        std::string path;
        DataFileSummary summary;
    };
    std::vector<Printed> printed;
    for (const std::string& path : paths) {
        std::string bytes;
        DataFileSummary summary;
        if (ReadAndDecode(path, bytes,
                          [&](const std::string& b) { summary = SummarizeDataFile(b); }))
            printed.push_back({path, std::move(summary)});
        else
            status = 1;
    }
    // Hardware first: it says which machine the software belongs to.
    std::stable_sort(printed.begin(), printed.end(), [](const Printed& a, const Printed& b) {
        const bool aHardware = a.summary.kind == "hardware";
        const bool bHardware = b.summary.kind == "hardware";
        return aHardware != bHardware ? aHardware : a.path < b.path;
    });
    for (const Printed& p : printed) {
        const size_t slash = p.path.rfind('/');
        std::cout << FormatSummary(slash == std::string::npos ? p.path : p.path.substr(slash + 1),
                                   p.summary);
    }
    return status;
}

int UsageError(const std::string& problem) {
    std::cerr << "kxdump: " << problem << "\n" << kUsage << "Try 'kxdump --help'.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool summary = false;
    bool optionsEnd = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            paths.push_back(argument); // "-" alone is a file name too
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help") {
            std::cout << kUsage << "\n" << kHelp;
            return std::cout.flush() ? 0 : 1;
        } else if (argument == "--version") {
            std::cout << "kxdump " KX_VERSION "\n";
            return std::cout.flush() ? 0 : 1;
        } else if (argument == "--summary") {
            summary = true;
        } else {
            return UsageError("unknown option '" + argument + "'");
        }
    }
    if (paths.empty())
        return UsageError("no file given");

    int status = summary ? PrintSummaries(paths) : PrintJson(paths);
    std::cout.flush();
    if (!std::cout)
        status = 1;
    return status;
}

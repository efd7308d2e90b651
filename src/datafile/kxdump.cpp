// kxdump FILE...: prints inventory data files (hardware or software) as JSON for admins,
// server pipelines and tests. One file gives one JSON object, several give an array of objects; the
// shape is documented in datafile/DataFileReader.h. A damaged or unreadable file gives one line
// "kxdump: FILE: offset N: reason" on stderr and exit status 1; the other files are still
// printed.
//
// The files may come from hosts nobody vouches for, so memory stays near the size of the file
// read: the JSON is written while the file is decoded, after a first decoding pass has checked
// the whole file (a damaged file prints nothing).
#include "datafile/DataFileReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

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

// Reads and checks one file; false (after its error line) when it cannot be printed.
bool Load(const std::string& path, std::string& bytes) {
    if (!ReadWholeFile(path, bytes)) {
        std::cerr << "kxdump: " << path << ": cannot read the file\n";
        return false;
    }
    return true;
}

void ReportDamage(const std::string& path, const std::exception& error) {
    std::cerr << "kxdump: " << path << ": " << error.what() << "\n";
}

int PrintJson(const std::vector<std::string>& paths) {
    int status = 0;
    const bool array = paths.size() != 1;
    bool first = true;
    if (array)
        std::cout << "[";
    for (const std::string& path : paths) {
        std::string bytes;
        if (!Load(path, bytes)) {
            status = 1;
            continue;
        }
        try {
            DiscardSink check;
            DecodeDataFile(bytes, check);
        } catch (const std::exception& error) {
            ReportDamage(path, error);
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

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: kxdump FILE...\n"
                     "Prints hardware and software inventory data files as JSON.\n";
        return 2;
    }
    int status = PrintJson(std::vector<std::string>(argv + 1, argv + argc));
    std::cout.flush();
    if (!std::cout)
        status = 1;
    return status;
}

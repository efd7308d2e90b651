// kxdump FILE...: prints inventory data files (hardware or software) as JSON for admins and
// tests. One file gives one JSON object, several give an array of objects; the shape is
// documented in datafile/DataFileReader.h. A damaged or unreadable file gives one line
// "kxdump: FILE: offset N: reason" on stderr and exit status 1; the other files are still
// printed.
#include "datafile/DataFileReader.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0 ||
        S_ISDIR(info.st_mode)) // a directory opens, but reads nothing
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return false;
    bytes = buffer.str();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: kxdump FILE...\n"
                     "Prints hardware and software inventory data files as JSON.\n";
        return 2;
    }
    int status = 0;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        try {
            std::string bytes;
            if (!ReadWholeFile(path, bytes)) {
                std::cerr << "kxdump: " << path << ": cannot read the file\n";
                status = 1;
                continue;
            }
            DumpValue decoded = DecodeDataFile(bytes);
            DumpValue document;
            document.Add("file", DumpValue::Text(path));
            for (auto& member : decoded.members)
                document.members.push_back(std::move(member));
            documents.push_back(ToJson(document));
        } catch (const std::exception& error) {
            std::cerr << "kxdump: " << path << ": " << error.what() << "\n";
            status = 1;
        }
    }
    if (argc == 2) {
        if (!documents.empty())
            std::cout << documents[0] << "\n";
    } else {
        std::cout << "[";
        for (size_t i = 0; i < documents.size(); ++i) {
            // Nest each document one level deeper.
            std::string nested;
            for (char c : documents[i]) {
                nested += c;
                if (c == '\n')
                    nested += "  ";
            }
            std::cout << (i == 0 ? "\n  " : ",\n  ") << nested;
        }
        std::cout << (documents.empty() ? "]\n" : "\n]\n");
    }
    std::cout.flush();
    if (!std::cout)
        status = 1;
    return status;
}

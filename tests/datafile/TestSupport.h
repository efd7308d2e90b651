// Helpers for the data-file tests: byte strings written out by hand, scratch directories and
// managers whose protected state the tests set directly.
#pragma once

#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kxtest {

// "04 4B 58" -> the three bytes; spaces are ignored.
inline std::string Hex(const std::string& text) {
    std::string out;
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        digits += c;
        if (digits.size() == 2) {
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return out;
}

// Readable dump for failure messages.
inline std::string ToHex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the build tree's temporary directory, removed at scope end.
class ScratchDir {
public:
    ScratchDir() {
        path = (boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("kxtest-%%%%-%%%%-%%%%"))
                   .string();
        boost::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& name) const { return path + "/" + name; }
    size_t EntryCount() const {
        size_t n = 0;
        for (boost::filesystem::directory_iterator it(path), end; it != end; ++it)
            ++n;
        return n;
    }

    std::string path;
};

class TestHWManager : public CHWInfoManager {
public:
    TestHWManager(HardwareRecord* record, const std::string& outputDir = "/nonexistent")
        : CHWInfoManager("/nonexistent/result", outputDir, record) {}
    void Collect() override {}
    void SetTimes(int64_t start, int64_t end) {
        header.startTime = start;
        header.endTime = end;
    }
    const DataFileHeader& Header() const { return header; }
};

class TestSWManager : public CSWInfoManager {
public:
    TestSWManager(HardwareRecord* record, const std::string& outputDir = "/nonexistent")
        : CSWInfoManager("/nonexistent/result", outputDir, record) {}
    void Collect() override {}
    void SetTimes(int64_t start, int64_t end) {
        header.startTime = start;
        header.endTime = end;
    }
    std::vector<SoftwareEntry>& List() { return software; }
    const DataFileHeader& Header() const { return header; }
};

// Writes the manager's data file into a scratch file and returns its bytes.
template <typename Manager> std::string WrittenBytes(Manager& manager) {
    ScratchDir dir;
    const std::string path = dir.File("out.dat");
    manager.WriteDataFile(path);
    return ReadFile(path);
}

} // namespace kxtest

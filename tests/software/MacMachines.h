// The macOS fixture machines: where they live and how their data files are compared.
#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace macfixture {

const char *const kMachines[] = {"intel-macpro", "apple-silicon"};
const char *const kForms[] = {"xml", "binary"};

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Copies a machine's result files into `target` (created as needed). Plain streams: the file
// system library syncs every copy, which makes hundreds of copies slow.
inline void CopyMachine(const std::string &source, const std::string &target) {
    namespace fs = boost::filesystem;
    fs::create_directories(target);
    for (const auto &entry : fs::directory_iterator(source))
        std::ofstream((fs::path(target) / entry.path().filename()).string(), std::ios::binary)
            << ReadFile(entry.path().string());
}

inline std::string MachineDir(const std::string &machine) {
    return std::string(KX_FIXTURE_DIR) + "/macos/" + machine;
}

// Decoded data files as JSON, with what differs from run to run replaced by a fixed mark
// (collection times) or left out (the path kxdump names), so runs compare with the expected
// files.
inline std::string MaskRunDetails(const std::string &json) {
    static const std::regex kVarying(
        "^(\\s*\"(startTime|startTimeIso|endTime|endTimeIso)\": ).*?(,?)$");
    std::istringstream in(json);
    std::string line, masked;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "  \"file\": ") == 0)
            continue;
        masked += std::regex_replace(line, kVarying, "$1\"*\"$3");
        masked += '\n';
    }
    return masked;
}

} // namespace macfixture

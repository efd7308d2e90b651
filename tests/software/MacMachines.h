// The macOS fixture machines: where they live and how their data files are compared.
#pragma once

#include <regex>
#include <sstream>
#include <string>

namespace macfixture {

const char *const kMachines[] = {"intel-macpro", "apple-silicon"};
const char *const kForms[] = {"xml", "binary"};

inline std::string MachineDir(const std::string &machine) {
    return std::string(KX_FIXTURE_DIR) + "/macos/" + machine;
}

// Decoded data files as JSON, with what differs from run to run (collection times, the dumped
// file's path) replaced by a fixed mark so that runs compare with the expected files.
inline std::string MaskRunDetails(const std::string &json) {
    static const std::regex kVarying(
        "^(\\s*\"(startTime|startTimeIso|endTime|endTimeIso|file)\": ).*?(,?)$");
    std::istringstream in(json);
    std::string line, masked;
    while (std::getline(in, line)) {
        masked += std::regex_replace(line, kVarying, "$1\"*\"$3");
        masked += '\n';
    }
    return masked;
}

} // namespace macfixture

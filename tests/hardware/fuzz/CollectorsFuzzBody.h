// One fuzz input for the collectors: it is cut into result files, both managers collect from
// them and write their data files as in a run, and each file written must decode again.
// Shared by the fuzz target and the replay test.
//
// Input: sections, each starting at the beginning of a line with "@@" and a result file name
// ("@@cpu", "@@hardware.xml", "@@nic_eth0", ...), the file's bytes following on the next line
// up to the line break before the next section (so "@@os\nA\n\n@@cpu..." gives "os" the bytes
// "A\n"). Sections with other names are skipped, so nothing is written outside the result
// directory.
#pragma once

#include "datafile/DataFileReader.h"
#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace CollectorsFuzz {

inline bool IsResultFileName(const std::string& name) {
    static const std::set<std::string> names = {
        // Linux command output
        "dmidecode", "grep_sys_devices", "hostname", "domainname", "arch", "os", "os_install_1",
        "os_install_2", "cpu", "mem", "physical_disk", "logical_disk", "video", "app",
        "app_install",
        // property-list reports
        "hardware.xml", "mem.xml", "physical_disk.xml", "nvme_disk.xml", "pata_disk.xml",
        "logical_disk.xml", "nics", "lastlogin"};
    if (names.count(name))
        return true;
    // A network interface's pair of files.
    for (const char* prefix : {"nic_", "ip_"}) {
        const std::string p = prefix;
        if (name.size() > p.size() && name.size() <= p.size() + 15 &&
            name.compare(0, p.size(), p) == 0 &&
            name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", p.size()) ==
                std::string::npos)
            return true;
    }
    return false;
}

// Empties `dir` (plain files only are ever made there).
inline void Empty(const std::string& dir) {
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it)
        boost::filesystem::remove(it->path());
}

inline void WriteResultFiles(const std::string& input, const std::string& resultDir) {
    size_t at = input.compare(0, 2, "@@") == 0 ? 0 : input.find("\n@@");
    while (at != std::string::npos) {
        const size_t nameStart = at + (input[at] == '\n' ? 3 : 2);
        const size_t nameEnd = std::min(input.find('\n', nameStart), input.size());
        size_t next = nameEnd < input.size() ? input.find("\n@@", nameEnd) : std::string::npos;
        const std::string name = input.substr(nameStart, nameEnd - nameStart);
        if (IsResultFileName(name)) {
            const size_t contentStart = std::min(nameEnd + 1, input.size());
            const size_t contentEnd = next == std::string::npos ? input.size() : next;
            std::ofstream out(resultDir + "/" + name, std::ios::binary | std::ios::trunc);
            out << input.substr(contentStart, contentEnd - contentStart);
        }
        at = next;
    }
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Decodes the file a manager published and removes it; throws when it does not decode or is
// not of the manager's kind.
inline DumpValue TakeDataFile(const CBaseInfoManager& manager, const char* kind) {
    const std::string path = manager.GetOutputPath();
    DumpValue file = DecodeDataFile(ReadWhole(path));
    boost::filesystem::remove(path);
    if (file["kind"].text != kind)
        throw std::logic_error(path + " decodes as " + file["kind"].text);
    ToJson(file);
    return file;
}

struct Decoded {
    DumpValue hardware;
    DumpValue software;
};

// Any exception that leaves here is a finding: collectors swallow what their input lacks, and
// what the writers produce must always decode.
inline Decoded run(const uint8_t* data, size_t size, const std::string& resultDir,
                   const std::string& outputDir) {
    Empty(resultDir);
    Empty(outputDir);
    WriteResultFiles(std::string(reinterpret_cast<const char*>(data), size), resultDir);
    HardwareRecord record;
    Decoded decoded;
    {
        CHWInfoManager hardware(resultDir, outputDir, &record);
        hardware.SetAgentVersion("1.0.0.0");
        hardware.Run();
        decoded.hardware = TakeDataFile(hardware, "hardware");
    }
    {
        CSWInfoManager software(resultDir, outputDir, &record);
        software.SetAgentVersion("1.0.0.0");
        software.Run();
        decoded.software = TakeDataFile(software, "software");
    }
    return decoded;
}

} // namespace CollectorsFuzz

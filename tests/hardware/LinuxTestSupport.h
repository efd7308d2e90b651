// Small helpers shared by the Linux collector and script tests.
#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kxlinuxtest {

// A fresh directory under the system temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir()
        : path(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("kx-linux-%%%%-%%%%")) {
        boost::filesystem::create_directories(path);
    }
    ~TempDir() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // A sub-directory, created on the first call.
    std::string Sub(const std::string& name) const {
        boost::filesystem::create_directories(path / name);
        return (path / name).string();
    }

    const boost::filesystem::path path;
};

// The whole file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The interfaces in /sys/class/net that are this host's own: backed by a device, or a bond,
// bridge or VLAN (loopback and the kernel's helper devices are not).
inline std::set<std::string> OwnInterfaces() {
    namespace fs = boost::filesystem;
    std::set<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; ++it) {
        const fs::path dir = it->path();
        const std::string uevent = ReadText((dir / "uevent").string());
        if (fs::exists(dir / "device") || fs::exists(dir / "bonding") ||
            fs::exists(dir / "bridge") || uevent.find("DEVTYPE=vlan") != std::string::npos ||
            uevent.find("DEVTYPE=bond") != std::string::npos ||
            uevent.find("DEVTYPE=bridge") != std::string::npos)
            names.insert(dir.filename().string());
    }
    return names;
}

} // namespace kxlinuxtest

// Runs Python's plistlib, a property-list implementation nobody here wrote, as a peer.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace PlistTest {

inline bool havePython() {
    static const bool available = std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
    return available;
}

inline bool havePlistutil() {
    static const bool available = std::system("plistutil -h >/dev/null 2>&1") == 0;
    return available;
}

// A scratch folder under the build tree, emptied first.
inline std::string scratchFolder(const std::string &name) {
    const std::string path = std::string(KX_BINARY_DIR) + "/plist-peer/" + name;
    const std::string command = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// Writes the script and runs it with the arguments; true when it exits with 0.
inline bool runPython(const std::string &folder, const std::string &script,
                      const std::string &arguments) {
    const std::string path = folder + "/script.py";
    std::ofstream(path) << script;
    const std::string command = "python3 '" + path + "' " + arguments;
    return std::system(command.c_str()) == 0;
}

inline std::string readWhole(const std::string &path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace PlistTest

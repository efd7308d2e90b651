/*
 * Reads the agent's settings from config.ini in the install directory. ReadSettings asks
 * GetConfigString and GetConfigInt for one key at a time. Each call stats and parses the whole
 * file again, and falls back to its default on any failure, so an unreadable file yields the
 * defaults of AgentSettings. CTransferCoordinator::LoadSettings replaces its settings only when
 * something exists at the path.
 */
#include "agent/Settings.h"

#include "agent/TransferCoordinator.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>
#include <pugixml.hpp>

#include <cstdlib>
#include <sys/stat.h>

namespace {

const char *const kSection = "Config";

// Loads the whole file anew; false when it is not a readable, well-formed regular file. Anything
// but a regular file (a directory, a FIFO that would block the run) is refused before opening.
bool LoadConfig(const std::string &path, pugi::xml_document &document) {
    // stat follows symbolic links, so a link that leads to a regular file is accepted.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return static_cast<bool>(
        document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto));
}

// The key element under the first section under the root, or an empty node.
pugi::xml_node FindKey(const pugi::xml_document &document, const std::string &section,
                       const std::string &key) {
    pugi::xml_node root = document.first_child();
    if (!root)
        return pugi::xml_node();
    pugi::xml_node sectionNode = root.child(section.c_str());
    if (!sectionNode)
        return pugi::xml_node();
    return sectionNode.child(key.c_str());
}

} // namespace

void GetConfigString(const std::string &section, const std::string &key,
                     const std::string &defaultValue, std::string &output, size_t,
                     const std::string &path) {
    // The default goes in first, so the text variable that ReadSettings reuses never carries the
    // value of an earlier key.
    output = defaultValue;
    pugi::xml_document document;
    if (!LoadConfig(path, document))
        return;
    pugi::xml_node keyNode = FindKey(document, section, key);
    if (keyNode)
        output = keyNode.child_value();
}

int32_t GetConfigInt(const std::string &section, const std::string &key, int32_t defaultValue,
                     const std::string &path) {
    pugi::xml_document document;
    if (!LoadConfig(path, document))
        return defaultValue;
    pugi::xml_node keyNode = FindKey(document, section, key);
    // Only an empty element gives the default; any other text goes through strtol: "<Port></Port>"
    // gives 80, while "<Port>abc</Port>" gives 0.
    if (!keyNode || !keyNode.first_child())
        return defaultValue;
    return static_cast<int32_t>(std::strtol(keyNode.child_value(), nullptr, 10));
}

AgentSettings ReadSettings(const std::string &path) {
    const size_t size = 1024;
    AgentSettings settings;
    std::string text;
    GetConfigString(kSection, "Server", "", text, size, path);
    settings.server = Trim(text);
    settings.port = GetConfigInt(kSection, "Port", 80, path);
    GetConfigString(kSection, "Username", "", text, size, path);
    settings.userName = Trim(text);
    GetConfigString(kSection, "Password", "", text, size, path);
    settings.password = Trim(text);
    GetConfigString(kSection, "Key", "", text, size, path);
    settings.key = Trim(text);
    settings.psid = GetConfigInt(kSection, "PSID", 0, path);
    settings.hostId = GetConfigInt(kSection, "HostID", 0, path);
    // Any value that strtol reads as nonzero turns TLS on: "2" and "-1" do, while "yes" reads as 0
    // and does not.
    settings.ssl = GetConfigInt(kSection, "SSL", 0, path) != 0;
    GetConfigString(kSection, "CAFile", "", text, size, path);
    settings.caFile = Trim(text);
    return settings;
}

bool IsPathMissing(const std::string &path) {
    boost::system::error_code error;
    boost::filesystem::file_status status = boost::filesystem::status(path, error);
    return status.type() == boost::filesystem::file_not_found;
}

bool CTransferCoordinator::IsConfigMissing() const {
    return IsPathMissing(JoinPath(installDir, "config.ini"));
}

void CTransferCoordinator::LoadSettings() {
    const std::string path = JoinPath(installDir, "config.ini");
    // When nothing is at the path, the settings held so far are kept. A path that exists but
    // cannot be read still goes to ReadSettings, which then returns all defaults.
    if (IsPathMissing(path))
        return;
    settings = ReadSettings(path);
}

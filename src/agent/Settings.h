// Readers of config.ini, an XML document: root element, then "Config", then one element per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sets `output` to the text of root/section/key, or to `defaultValue` when the file cannot be
// read or parsed or the section or key is absent. `outputSize` does not limit the value.
void GetConfigString(const std::string &section, const std::string &key,
                     const std::string &defaultValue, std::string &output, size_t outputSize,
                     const std::string &path);

// The value of root/section/key converted like strtol in base 10 and cut to 32 bits; the default
// when the element is absent or has no content at all.
int32_t GetConfigInt(const std::string &section, const std::string &key, int32_t defaultValue,
                     const std::string &path);

// Every setting of the agent as read from an existing config.ini (texts trimmed).
struct AgentSettings {
    std::string server;
    int32_t port = 80;
    bool ssl = false;
    std::string userName;
    std::string password;
    int32_t psid = 0;
    int32_t hostId = 0;
    std::string key;
    // Optional: when set, TLS certificates are verified against this CA bundle.
    std::string caFile;
};

AgentSettings ReadSettings(const std::string &path);

// True when nothing at all exists at the path. An entry whose status cannot be read counts as
// present, so that an unreadable install directory fails the upload instead of skipping it.
bool IsPathMissing(const std::string &path);

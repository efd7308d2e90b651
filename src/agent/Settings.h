// Readers of config.ini, an XML document: root element, then "Config", then one element per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void GetConfigString(const std::string& section, const std::string& key,
                     const std::string& defaultValue, std::string& output, size_t outputSize,
                     const std::string& path);
int32_t GetConfigInt(const std::string& section, const std::string& key, int32_t defaultValue,
                     const std::string& path);

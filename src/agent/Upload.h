// The upload step: connection check, then one PUT per "KX-" data file, each outcome reported as a
// step message.
#pragma once

#include "agent/HttpUploader.h"
#include "agent/Settings.h"

#include <functional>
#include <string>
#include <vector>

// Path on the server under which every data file is stored.
extern const char *const kUploadPath;

// Sends the "KX-" files of `dataFiles` (console lists their names first). Returns true when
// every selected file was accepted, false after a failed check or any refused file.
bool UploadDataFiles(const AgentSettings &settings, const std::vector<std::string> &dataFiles,
                     const std::function<void(const std::string &)> &notify,
                     const TransferLimits &limits = TransferLimits());

#pragma once
// read_file_base64, existing_paths and log_to_terminal.
#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "result/result.h"

namespace orvane {

// Both refuse network and device paths without looking them up (see isLocalPath). read_file_base64
// reads only what local-audio would play: a WAV recording inside one of `recordingsFolders`
// (see openRecording), never any other file the user may read.
Result<nlohmann::json> readFileBase64(const std::string& path, const std::vector<std::filesystem::path>& recordingsFolders);
nlohmann::json existingPaths(const std::vector<std::string>& paths);

// existing_paths runs off the window's thread, one list at a time.
inline constexpr const char* kExistingPathsBusyMessage =
    "Still checking which recordings are on this computer. Try again in a moment.";
void logToTerminal(const std::string& label, const std::string& text);

}  // namespace orvane

#pragma once
// read_file_base64, existing_paths and log_to_terminal.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "result/result.h"

namespace orvane {

Result<nlohmann::json> readFileBase64(const std::string& path);
nlohmann::json existingPaths(const std::vector<std::string>& paths);
void logToTerminal(const std::string& label, const std::string& text);

}  // namespace orvane

#pragma once
// Finding the backend program when the bundle keeps it in a subfolder.
#include <filesystem>
#include <optional>
#include <string>

#include "result/result.h"

namespace orvane {

// Depth-first over `folder` (folders reached through links included): the first file whose name
// is exactly `fileName`, letter case included; none when there is no such file. Fails when a
// folder or one of its items cannot be listed.
Result<std::optional<std::filesystem::path>> findProgram(const std::filesystem::path& folder,
                                                         const std::string& fileName);

}  // namespace orvane

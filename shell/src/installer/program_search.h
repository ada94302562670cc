#pragma once
// Finding the backend program when the bundle keeps it in a subfolder.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

struct ProgramSearch {
  std::optional<std::filesystem::path> found;
  std::string error;  // a folder or one of its items could not be listed
};

// Depth-first over `folder` (folders reached through links included): the first file whose name
// is exactly `fileName`, letter case included.
ProgramSearch findProgram(const std::filesystem::path& folder, const std::string& fileName);

}  // namespace orvane

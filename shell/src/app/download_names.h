#pragma once
// Where a page download is saved: the suggested name in the folder, never over an existing file.
#include <filesystem>
#include <string>

namespace orvane {

// "name.ext", else "name (1).ext", "name (2).ext", …; the suggestion is reduced to its last
// plain path component so that it cannot leave the folder.
std::filesystem::path uniqueDownloadPath(const std::filesystem::path& folder, const std::string& suggested);

}  // namespace orvane

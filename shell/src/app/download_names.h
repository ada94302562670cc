#pragma once
// Where a page download is saved: the suggested name in the folder, never over an existing file.
#include <filesystem>
#include <set>
#include <string>

namespace orvane {

// "name.ext", else "name (1).ext", "name (2).ext", …, passing over existing entries and the paths
// in `inFlight` (downloads still being written, whose files may not exist yet); the suggestion is
// reduced to its last plain path component so that it cannot leave the folder.
std::filesystem::path uniqueDownloadPath(const std::filesystem::path& folder, const std::string& suggested,
                                         const std::set<std::filesystem::path>& inFlight = {});

}  // namespace orvane

#pragma once
// Turning an archive entry's stored name into a path that stays inside the backend folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The plain name components of a stored entry name: cut at the first NUL, "/" and "\" both
// separate, and drive ("C:"), share ("\\server\share"), device ("\\.\x", "\\?\x") prefixes,
// roots, "." and ".." are dropped. What is left can only name something below the folder.
std::vector<std::string> entryPathComponents(std::string_view rawName);

// The entry's output path: the folder joined with the kept components.
std::filesystem::path entryOutputPath(const std::filesystem::path& folder, std::string_view rawName);

// A folder entry's raw name ends with a separator (judged before sanitising).
bool isFolderEntry(std::string_view rawName);

}  // namespace orvane

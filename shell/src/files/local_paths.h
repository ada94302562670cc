#pragma once
// Paths the page hands to the file commands: only this computer's own files. Checked on the text
// alone, before anything asks the file system, since merely looking up a network path makes the
// system contact that server (and offer it the user's credentials).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// False for network and device paths, with either slash: "\\host\share\x", "//host/share/x",
// "\\?\…", "\\.\…", "//?/…", "\??\…", anything under /dev, and a Windows device name (CON, NUL,
// COM1, …, with or without an extension) as any component. Also false for a path holding a NUL.
bool isLocalPath(std::string_view path);

// The path a UTF-8 text names on this system.
std::filesystem::path pathFromUtf8(std::string_view path);

// True when `file`, already resolved (absolute, no links, no ".."), lies inside one of
// `folders`, resolved the same way. A folder that does not exist contains nothing.
bool insideAnyFolder(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders);

}  // namespace orvane

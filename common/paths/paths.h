#pragma once
// Where things live on this platform. Free of Qt, so the speech backend shares it with the shell.
#include <filesystem>
#include <string>
#include <string_view>

#include "result/result.h"

namespace orvane::platform {

inline constexpr std::string_view kAppIdentifier = "com.brindlewick.app";

// The per-user application data folder joined with the application identifier:
// %APPDATA% on Windows, $XDG_DATA_HOME (else ~/.local/share) elsewhere.
Result<std::filesystem::path> appDataDir();

// The folder holding the running executable.
Result<std::filesystem::path> executableDir();

// The separator of the PATH list: ';' on Windows, ':' elsewhere.
char pathListSeparator();

// A program's file name: "name.exe" on Windows, "name" elsewhere.
std::string programFileName(std::string_view name);

}  // namespace orvane::platform

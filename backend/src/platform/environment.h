#pragma once
// The process's environment and the text forms paths travel in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::backend {

// An environment variable's value in UTF-8 (read as UTF-16 on Windows, so no character is lost
// to the ANSI code page); none when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// A path from UTF-8 text, and back.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace orvane::backend

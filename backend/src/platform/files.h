#pragma once
// Opening files by path: wide-character names on Windows, where fopen would read a narrow name in
// the ANSI code page.
#include <cstdio>
#include <filesystem>

namespace orvane::backend {

std::FILE* openFile(const std::filesystem::path& path, const char* mode);

}  // namespace orvane::backend

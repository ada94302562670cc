#include <system_error>

#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvane::backend {
namespace fs = std::filesystem;
namespace {

// The file a program name may stand for: on Windows "whisper-cli" is "whisper-cli.exe".
fs::path executableFor(const fs::path& candidate) {
  std::error_code ec;
#ifdef _WIN32
  if (fs::is_regular_file(candidate, ec)) return candidate;
  if (!candidate.has_extension()) {
    fs::path exe = candidate;
    exe += ".exe";
    if (fs::is_regular_file(exe, ec)) return exe;
  }
  return {};
#else
  return fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0 ? candidate : fs::path();
#endif
}

}  // namespace

bool namesAPath(std::string_view name) {
#ifdef _WIN32
  return name.find_first_of("/\\") != std::string_view::npos;
#else
  return name.find('/') != std::string_view::npos;
#endif
}

fs::path findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (namesAPath(name)) return executableFor(pathFromUtf8(name));
  const std::string list = environmentVariable("PATH").value_or("");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(orvane::platform::pathListSeparator(), start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      if (fs::path found = executableFor(pathFromUtf8(dir) / pathFromUtf8(name)); !found.empty()) return found;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace orvane::backend

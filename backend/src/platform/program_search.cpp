#include <system_error>
#ifdef _WIN32
#include <cwctype>
#endif

#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/process.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace orvane::backend {
namespace fs = std::filesystem;
namespace {

// The file a program name may stand for: on Windows "whisper-cli" is "whisper-cli.exe". Only a
// program proper counts there: Windows runs a batch file through the command shell, whose quoting
// rules are not the C runtime's, so an argument could become a command.
fs::path executableFor(const fs::path& candidate) {
  std::error_code ec;
#ifdef _WIN32
  fs::path file = candidate;
  if (!file.has_extension()) file += ".exe";
  std::wstring extension = file.extension().wstring();
  for (auto& c : extension) c = static_cast<wchar_t>(towlower(c));
  if ((extension == L".exe" || extension == L".com") && fs::is_regular_file(file, ec)) return file;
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

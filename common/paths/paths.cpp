#include "paths/paths.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::platform {
namespace fs = std::filesystem;

Result<fs::path> appDataDir() {
#ifdef _WIN32
  const wchar_t* roaming = _wgetenv(L"APPDATA");
  if (!roaming || !*roaming) return Failure{"the APPDATA environment variable is not set"};
  return fs::path(roaming) / std::string(kAppIdentifier);
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / std::string(kAppIdentifier);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return Failure{"neither XDG_DATA_HOME nor HOME is set"};
  return fs::path(home) / ".local" / "share" / std::string(kAppIdentifier);
#endif
}

Result<fs::path> executableDir() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return Failure{std::system_category().message(static_cast<int>(GetLastError()))};
  buffer.resize(n);
  return fs::path(buffer).parent_path();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Failure{ec.message()};
  return self.parent_path();
#endif
}

char pathListSeparator() {
#ifdef _WIN32
  return ';';
#else
  return ':';
#endif
}

std::string programFileName(std::string_view name) {
#ifdef _WIN32
  return std::string(name) + ".exe";
#else
  return std::string(name);
#endif
}

}  // namespace orvane::platform

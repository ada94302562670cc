/*
 * Makes a folder of a new name under the system's temporary folder, and deletes it when its
 * ScratchFolder goes. Creating the folder is itself the test that the name is free, which leaves
 * no gap between check and use. An empty path means failure, and the destructor skips it.
 */
#include "platform/temp_folder.h"

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <random>

#include "platform/wide_text.h"
#else
#include <cstdlib>
#endif

namespace orvane::backend {
namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// GetTempPath2W (Windows 11) gives SYSTEM processes a folder of their own; older systems lack it.
fs::path systemTempFolder() {
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up at run time, once, because linking to it directly would keep the program from
  // loading where it is missing.
  static const auto tempPath2 = reinterpret_cast<TempPathFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = tempPath2 ? tempPath2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the size needed, not a length written.
  if (n == 0 || n > MAX_PATH) return {};
  return fs::path(std::wstring(buffer, n));
}

}  // namespace

fs::path makeTempFolder(std::string_view prefix) {
  const fs::path base = systemTempFolder();
  if (base.empty()) return {};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
    const fs::path folder = base / widen(std::string(prefix) + suffix);
    // Fails on a name already taken, so the folder is ours alone.
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    // Only a taken name is worth another try.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}
#else
fs::path makeTempFolder(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return {};
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}
#endif

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace orvane::backend

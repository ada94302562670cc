#include "app/download_names.h"

#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {
// Names are UTF-8 on every platform (on Windows a plain std::string would be read as the ANSI code page).
fs::path utf8Path(const std::string& s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}
}  // namespace

fs::path uniqueDownloadPath(const fs::path& folder, const std::string& suggested, const std::set<fs::path>& inFlight) {
  std::string name = suggested;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";

  const fs::path base = utf8Path(name);
  const std::u8string stem = base.stem().u8string();
  const std::u8string ext = base.extension().u8string();
  std::error_code ec;
  fs::path candidate = folder / base;
  for (int n = 1; inFlight.count(candidate) || fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    candidate = folder / fs::path(stem + std::u8string(number.begin(), number.end()) + ext);
  }
  return candidate;
}

}  // namespace orvane

#include "app/download_names.h"

#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

fs::path uniqueDownloadPath(const fs::path& folder, const std::string& suggested) {
  std::string name = suggested;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";

  fs::path base(name);
  const std::string stem = base.stem().string();
  const std::string ext = base.extension().string();
  std::error_code ec;
  fs::path candidate = folder / name;
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
  return candidate;
}

}  // namespace orvane

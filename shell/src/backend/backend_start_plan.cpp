#include "backend/backend_start_plan.h"

#include "platform/backend_locations.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}
}  // namespace

std::string childSearchPath(const fs::path& folder, const std::optional<std::string>& shellSearchPath,
                            char separator) {
  std::string value = utf8Of(folder);
  // An empty entry would put the working directory on the child's search path (POSIX), so the
  // separator is only added in front of real entries.
  if (shellSearchPath && !shellSearchPath->empty()) {
    value.push_back(separator);
    value += *shellSearchPath;
  }
  return value;
}

Result<BackendStartPlan> planBackendStart(const BackendStartInputs& in) {
  const Result<fs::path> first = in.appDataDir();
  if (first.ok() && in.exists(platform::backendLocationsIn(first.value(), in.programName).installedCopy)) {
    const Result<fs::path> again = in.appDataDir();
    if (!again.ok()) return Failure{"Failed to resolve app data dir: " + again.error()};
    const fs::path folder = platform::backendFolderIn(again.value());
    // Started by its full path rather than by a PATH lookup, so nothing earlier on the search
    // path can stand in for it; the folder still comes first on the child's PATH.
    return BackendStartPlan{folder / in.programName, childSearchPath(folder, in.shellSearchPath, in.separator)};
  }
  const Result<fs::path> exeDir = in.executableDir();
  if (!exeDir.ok()) return Failure{"Failed to resolve the executable's folder: " + exeDir.error()};
  return BackendStartPlan{exeDir.value() / in.programName, std::nullopt};
}

}  // namespace orvane

#include "installer/backend_removal.h"

#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

Outcome removeBackendFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return Outcome::ok();
  fs::remove_all(folder, ec);
  if (ec) return Outcome::fail("Failed to remove backend folder " + folder.string() + ": " + ec.message());
  return Outcome::ok();
}

}  // namespace orvane

/*
 * Deletes the backend folder with all its contents. A missing folder counts as success, and a link
 * is removed without touching its target.
 */
#include "installer/backend_removal.h"

#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

Result<nlohmann::json> removeBackendFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return nullptr;
  fs::remove_all(folder, ec);
  if (ec) return Failure{"Failed to remove backend folder " + folder.string() + ": " + ec.message()};
  return nullptr;
}

}  // namespace orvane

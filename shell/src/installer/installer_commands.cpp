/*
 * Resolves the app data folder, derives the backend's paths from it and passes them to the install
 * or removal routine. Either command returns early with the prefixed error when that folder cannot
 * be resolved.
 */
#include "installer/installer_commands.h"

#include "installer/backend_install.h"
#include "installer/backend_removal.h"
#include "platform/backend_locations.h"

namespace orvane {

namespace {
Result<std::filesystem::path> appData() {
  auto dir = platform::appDataDir();
  if (!dir) return Failure{"Failed to resolve app data dir: " + dir.error()};
  return dir;
}
}  // namespace

Result<nlohmann::json> ensureBackendInstalled(EventSink& events, const std::string& bundleUrl,
                                              const std::string& bundleSha256, const CancelCheck& cancelled) {
  const auto dir = appData();
  if (!dir) return dir.failure();
  // The real steady clock is supplied here; the cancel check is handed on as received.
  return installBackend(platform::backendLocationsIn(dir.value()), bundleUrl, bundleSha256, events, steadyNow,
                        cancelled);
}

Result<nlohmann::json> removeDownloadedBackend() {
  const auto dir = appData();
  if (!dir) return dir.failure();
  return removeBackendFolder(platform::backendFolderIn(dir.value()));
}

}  // namespace orvane

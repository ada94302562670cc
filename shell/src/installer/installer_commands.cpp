#include "installer/installer_commands.h"

#include "installer/backend_install.h"
#include "installer/backend_removal.h"
#include "platform/backend_locations.h"

namespace orvane {

Outcome ensureBackendInstalled(EventSink& events, const std::string& bundleUrl, const std::string& bundleSha256,
                               const CancelCheck& cancelled) {
  const platform::PathOrError appData = platform::appDataDir();
  if (!appData.ok()) return Outcome::fail("Failed to resolve app data dir: " + appData.error);
  return installBackend(platform::backendLocationsIn(appData.path), bundleUrl, bundleSha256, events, steadyNow,
                        cancelled);
}

Outcome removeDownloadedBackend() {
  const platform::PathOrError appData = platform::appDataDir();
  if (!appData.ok()) return Outcome::fail("Failed to resolve app data dir: " + appData.error);
  return removeBackendFolder(platform::backendFolderIn(appData.path));
}

}  // namespace orvane

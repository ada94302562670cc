#include "installer/installer_commands.h"

namespace orvane {

// The downloader and unpacker are not part of this build yet; the page then starts the
// side-by-side copy, so saying so plainly is enough.
Outcome ensureBackendInstalled(EventSink&, const std::string&, const std::string&) {
  return Outcome::fail("Installing the speech backend is not available in this build of Orvane AI.");
}

Outcome removeDownloadedBackend() {
  return Outcome::fail("Removing the downloaded speech backend is not available in this build of Orvane AI.");
}

}  // namespace orvane

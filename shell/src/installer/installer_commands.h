#pragma once
// ensure_backend_installed and remove_downloaded_backend.
#include <string>

#include "bridge/event_sink.h"
#include "bridge/outcome.h"
#include "installer/backend_install.h"

namespace orvane {

// Runs on a worker thread; emits `backend-install-progress` events while it works.
Outcome ensureBackendInstalled(EventSink& events, const std::string& bundleUrl, const std::string& bundleSha256,
                               const CancelCheck& cancelled = {});

Outcome removeDownloadedBackend();

}  // namespace orvane

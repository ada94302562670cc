#pragma once
// ensure_backend_installed and remove_downloaded_backend.
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/event_sink.h"
#include "result/result.h"
#include "installer/backend_install.h"

namespace orvane {

// Runs on a worker thread; emits `backend-install-progress` events while it works.
Result<nlohmann::json> ensureBackendInstalled(EventSink& events, const std::string& bundleUrl, const std::string& bundleSha256,
                               const CancelCheck& cancelled = {});

Result<nlohmann::json> removeDownloadedBackend();

}  // namespace orvane

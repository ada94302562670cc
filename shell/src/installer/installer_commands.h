#pragma once
// ensure_backend_installed and remove_downloaded_backend.
#include <nlohmann/json.hpp>
#include <string>

#include "core/event_sink.h"
#include "installer/backend_install.h"
#include "result/result.h"

namespace orvane {

// The refusal of an install while another bundle is being installed.
inline constexpr const char* kInstallBusyMessage =
    "The speech backend is already being installed from another address. Try again when that install has finished.";

// Runs on a worker thread; emits `backend-install-progress` events while it works.
Result<nlohmann::json> ensureBackendInstalled(EventSink& events, const std::string& bundleUrl,
                                              const std::string& bundleSha256, const CancelCheck& cancelled = {});

Result<nlohmann::json> removeDownloadedBackend();

}  // namespace orvane

#pragma once
// Installing the speech backend from its bundle: download, digest check, unpacking, placing the program.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/event_sink.h"
#include "installer/install_progress.h"
#include "platform/backend_locations.h"
#include "result/result.h"

namespace orvane {

inline constexpr const char* kMalformedDigestMessage =
    "The expected SHA-256 digest of the backend bundle is missing or malformed (64 hexadecimal digits are required).";
inline constexpr const char* kDigestMismatchMessage =
    "The downloaded backend bundle does not match its expected SHA-256 digest.";

// True once the install should stop (the window is closing).
using CancelCheck = std::function<bool()>;

// Null once the installed copy exists (at once when it already did).
// Emits `backend-install-progress` events while it works; no event announces a failure.
// A cancelled install removes its temporary bundle and leaves no installed copy, so the next
// call installs again instead of starting a half-unpacked backend.
Result<nlohmann::json> installBackend(const platform::BackendLocations& where, const std::string& bundleUrl,
                       const std::string& bundleSha256, EventSink& events, const ProgressClock& now = steadyNow,
                       const CancelCheck& cancelled = {});

}  // namespace orvane

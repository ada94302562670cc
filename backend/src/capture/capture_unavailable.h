#pragma once
#include <memory>

#include "capture/capture.h"

namespace orvane::backend {

// For platforms without a capture engine yet: every attempt to record fails with a clear text.
std::unique_ptr<Capture> makeUnavailableCapture();

}  // namespace orvane::backend

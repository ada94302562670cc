#pragma once
#include <memory>

#include "capture/capture.h"

namespace orvane::backend {

// Windows: system audio by loopback capture of the default output device, and the default
// microphone, through WASAPI in shared mode. Windows only.
std::unique_ptr<Capture> makeWasapiCapture();

}  // namespace orvane::backend

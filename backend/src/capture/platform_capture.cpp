#include "capture/capture.h"
#include "capture/capture_unavailable.h"
#include "capture/pulse_capture.h"

namespace orvane::backend {

// Windows will get its own engine here (WASAPI loopback for system audio plus the microphone).
std::unique_ptr<Capture> makePlatformCapture() {
#if defined(__linux__)
  return makePulseCapture();
#else
  return makeUnavailableCapture();
#endif
}

}  // namespace orvane::backend

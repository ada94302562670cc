#include "capture/capture.h"
#include "capture/capture_unavailable.h"
#include "capture/pulse_capture.h"
#include "capture/wasapi_capture.h"

namespace orvane::backend {

std::unique_ptr<Capture> makePlatformCapture() {
#if defined(__linux__)
  return makePulseCapture();
#elif defined(_WIN32)
  return makeWasapiCapture();
#else
  return makeUnavailableCapture();
#endif
}

}  // namespace orvane::backend

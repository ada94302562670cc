#pragma once
// Capture through a PulseAudio server (PipeWire's Pulse server too): the microphone is the
// default source, system audio the monitor of the default sink.
#include <memory>

#include "capture/capture.h"

namespace orvane::backend {

#if defined(__linux__)
std::unique_ptr<Capture> makePulseCapture();
#endif

}  // namespace orvane::backend

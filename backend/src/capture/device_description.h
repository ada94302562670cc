#pragma once
#include <string>
#include <string_view>

#include "capture/capture.h"

namespace orvane::backend {

bool recordsSystem(AudioSource source);
bool recordsMic(AudioSource source);

// One line naming what `source` records: "System audio: <system> · Microphone: <mic>".
std::string deviceDescription(AudioSource source, std::string_view system, std::string_view mic);

}  // namespace orvane::backend

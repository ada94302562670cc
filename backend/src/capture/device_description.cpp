#include "capture/device_description.h"

namespace orvane::backend {

bool recordsSystem(AudioSource source) { return source != AudioSource::Microphone; }
bool recordsMic(AudioSource source) { return source != AudioSource::System; }

std::string deviceDescription(AudioSource source, std::string_view system, std::string_view mic) {
  std::string text;
  if (recordsSystem(source)) text.append("System audio: ").append(system);
  if (recordsSystem(source) && recordsMic(source)) text.append(" \xC2\xB7 ");
  if (recordsMic(source)) text.append("Microphone: ").append(mic);
  return text;
}

}  // namespace orvane::backend

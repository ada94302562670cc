#pragma once
// Who spoke in a stretch of a call: the clinician (the microphone), the patient (the system
// audio, the far end of the call) or nobody the tracks can tell.
#include <string_view>

namespace orvane::backend {

enum class Speaker { Unknown, Clinician, Patient };

// "clinician", "patient", or "" for Unknown: the name messages carry.
constexpr std::string_view speakerName(Speaker speaker) {
  switch (speaker) {
    case Speaker::Clinician: return "clinician";
    case Speaker::Patient: return "patient";
    case Speaker::Unknown: break;
  }
  return "";
}

}  // namespace orvane::backend

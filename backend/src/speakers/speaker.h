#pragma once
// Who spoke in a stretch of a recording. On a call: the clinician (the microphone), the patient
// (the system audio, the far end of the call). In the room (one microphone, two voices): the
// first and the second voice the diarization found, in the order they first spoke; the page lets
// the user say which is the clinician. Unknown: nobody the recording can tell.
#include <string_view>

namespace orvane::backend {

enum class Speaker { Unknown, Clinician, Patient, Speaker1, Speaker2 };

// "clinician", "patient", "speaker_1", "speaker_2", or "" for Unknown: the name messages carry.
constexpr std::string_view speakerName(Speaker speaker) {
  switch (speaker) {
    case Speaker::Clinician: return "clinician";
    case Speaker::Patient: return "patient";
    case Speaker::Speaker1: return "speaker_1";
    case Speaker::Speaker2: return "speaker_2";
    case Speaker::Unknown: break;
  }
  return "";
}

}  // namespace orvane::backend

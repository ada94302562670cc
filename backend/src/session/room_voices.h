#pragma once
// Who spoke when in a recording made in the room: one microphone carried speech and the system
// track stayed silent (or was not recorded). Found after Stop by the diarization
// (engines/sherpa_diarizer.h) on the microphone's file.
#include <string>
#include <vector>

#include "capture/capture.h"
#include "config/settings.h"
#include "engines/model_check.h"
#include "speakers/room_speakers.h"

namespace orvane::backend {

struct RoomVoices {
  bool inTheRoom = false;    // the recording was made in the room
  std::vector<VoiceTurn> turns;
  std::string off;           // the models cannot be had: why (an info, once)
  std::string failed;        // the diarization failed on this recording: why
};

// Whether the microphone's file holds a voice while the system track's holds none.
bool madeInTheRoom(AudioSource source, const RecordingFiles& files);

// The voices of a recording made in the room, by a fresh backend process (`check.program`).
RoomVoices findRoomVoices(AudioSource source, const RecordingFiles& files, const DiarizationSettings& settings,
                          ModelCheck check);

}  // namespace orvane::backend

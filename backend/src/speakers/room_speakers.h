#pragma once
// Who spoke in each transcribed segment of a recording made in the room (one microphone, two
// voices), from the voices' turns the diarization found (engines/sherpa_diarizer.h).
#include <span>
#include <vector>

#include "speakers/turns.h"

namespace orvane::backend {

// One voice's stretch: `voice` numbers the voices from 0 in the order they first speak.
struct VoiceTurn {
  double startSeconds = 0, endSeconds = 0;
  int voice = 0;
};

// How many voices the turns hold.
int voicesIn(std::span<const VoiceTurn> turns);

// With two voices or more: each segment's speaker is the voice heard longest in it, the first
// Speaker1 and the second Speaker2 (a third voice, or none, leaves it Unknown). Segments are not
// split: they are cut at pauses while recording and already transcribed, and a change inside
// one has no word times to divide its text by. With fewer than two voices a segment keeps its
// speaker, Unknown becoming `alone`, so a dictation reads as before.
void labelRoomVoices(std::vector<TranscribedSegment>& segments, std::span<const VoiceTurn> turns, Speaker alone);

}  // namespace orvane::backend

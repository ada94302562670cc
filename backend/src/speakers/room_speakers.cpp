#include "speakers/room_speakers.h"

#include <algorithm>

namespace orvane::backend {

int voicesIn(std::span<const VoiceTurn> turns) {
  int voices = 0;
  for (const VoiceTurn& turn : turns) voices = std::max(voices, turn.voice + 1);
  return voices;
}

void labelRoomVoices(std::vector<TranscribedSegment>& segments, std::span<const VoiceTurn> turns, Speaker alone) {
  if (voicesIn(turns) < 2) {
    for (TranscribedSegment& segment : segments)
      if (segment.speaker == Speaker::Unknown) segment.speaker = alone;
    return;
  }
  for (TranscribedSegment& segment : segments) {
    double heard[2] = {0, 0};
    for (const VoiceTurn& turn : turns) {
      const double overlap = std::min(segment.endSeconds, turn.endSeconds) - std::max(segment.startSeconds, turn.startSeconds);
      if (overlap > 0 && turn.voice >= 0 && turn.voice < 2) heard[turn.voice] += overlap;
    }
    segment.speaker = heard[0] == 0 && heard[1] == 0 ? Speaker::Unknown
                      : heard[0] >= heard[1]        ? Speaker::Speaker1
                                                    : Speaker::Speaker2;
  }
}

}  // namespace orvane::backend

#pragma once
// A recording's transcript with its speakers: who spoke in each stretch, by the recording's
// source, and the segments transcription_done carries.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "engines/engine.h"
#include "speakers/live_levels.h"
#include "speakers/turns.h"

namespace orvane::backend {

// One input recorded: its speaker throughout, the microphone the clinician and the system audio
// the patient. Both: the speaker rules on the levels recorded so far. `voicesAtStop`: the
// microphone alone is diarized after Stop (session/room_voices.h), so until then nobody is named.
SpeakersFn speakersFor(AudioSource source, std::shared_ptr<const LiveLevels> levels, bool voicesAtStop = false);

// The transcript's segments with their terminology rewrites (`medical`). A transcript without
// segments (a whole file transcribed at once) is one segment over the whole recording, its
// speaker the one `speakers` finds there, or Unknown when the speaker changes.
std::vector<TranscribedSegment> transcribedSegments(const TextOrError& result, double durationSeconds,
                                                    const SpeakersFn& speakers,
                                                    const std::function<std::string(const std::string&)>& medical);

}  // namespace orvane::backend

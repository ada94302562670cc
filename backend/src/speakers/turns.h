#pragma once
// A call's transcript by turns: the texts of transcription_done (`original`, `medical`) and its
// `segments` array, from the transcribed segments with their speakers.
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "speakers/speaker.h"

namespace orvane::backend {

struct TranscribedSegment {
  double startSeconds = 0, endSeconds = 0;
  Speaker speaker = Speaker::Unknown;
  std::string original, medical;  // the engine's text and its terminology rewrite
};

struct TurnTexts {
  std::string original, medical;
};

// When both the clinician and the patient speak, or both voices in the room: one line per turn
// (consecutive segments of one speaker, texts joined by spaces), "Clinician: ", "Patient: ",
// "Speaker 1: " or "Speaker 2: " before it (an Unknown turn has no prefix). Otherwise, as a dictation always read: every text joined by spaces, unprefixed.
// Segments without text are left out.
TurnTexts formatTurns(std::span<const TranscribedSegment> segments);

// [{"start_seconds", "end_seconds", "speaker", "original", "medical"}, ...] in order, one per
// segment; times to the millisecond.
nlohmann::json segmentsJson(std::span<const TranscribedSegment> segments);

}  // namespace orvane::backend

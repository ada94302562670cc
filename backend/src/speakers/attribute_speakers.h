#pragma once
// Who spoke in each segment of a call, from its two tracks: the microphone (the clinician) and
// the system audio (the patient, at the far end). A segment in which the speaker changes, for a
// sustained stretch, is split at the change into sub-segments with their own times.
//
// Use, once a recording is cut into segments (engines/segmenter.h) and its three files closed:
//   auto parts = attributeRecordingSpeakers(files.mic, files.system, segmentTimes);  // recording_speakers.h
// Each part names the input segment it came from (`source`). A segment kept whole keeps that
// segment's text. A segment split in two or more has no word times to divide its text by: the
// caller transcribes each part on its own (the part's samples of mixed.wav, as a segment file),
// or, to avoid a second decode, asks for splits only where the segmenter could cut (a pause).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "speakers/frame_talk.h"
#include "speakers/speaker.h"

namespace orvane::backend {

struct TimeSpan {
  double startSeconds = 0, endSeconds = 0;
};

struct SpeakerSegment {
  double startSeconds = 0, endSeconds = 0;
  Speaker speaker = Speaker::Unknown;
  std::size_t source = 0;  // the input segment it is (part of)
  bool silent = false;     // neither track has a voice in it: nothing to transcribe
};

struct TurnRules {
  double minTurnSeconds = 0.5;  // of voiced frames: a shorter stretch of the other voice is not a turn
  double minShare = 0.6;        // a part's speaker has at least this share of its one-voice frames
  VoiceRules voice;
  EchoRules echo;
};

// The rules on per-frame labels (frame_talk.h): parts in input order, covering each segment
// exactly. A segment with no voice, or unclear evidence, is Unknown.
std::vector<SpeakerSegment> attributeTalk(std::span<const FrameTalk> talk, std::span<const TimeSpan> segments,
                                          const TurnRules& rules = {});

// The same from the two tracks' frame levels (frame_levels.h).
std::vector<SpeakerSegment> attributeLevels(std::span<const double> micDb, std::span<const double> systemDb,
                                            std::span<const TimeSpan> segments, const TurnRules& rules = {});

// The same from the two tracks' 16 kHz mono samples, on one timeline from the recording's start.
std::vector<SpeakerSegment> attributeSpeakers(std::span<const float> mic, std::span<const float> system,
                                              std::span<const TimeSpan> segments, const TurnRules& rules = {});
std::vector<SpeakerSegment> attributeSpeakers(std::span<const std::int16_t> mic, std::span<const std::int16_t> system,
                                              std::span<const TimeSpan> segments, const TurnRules& rules = {});

}  // namespace orvane::backend

#pragma once
// Who spoke in a finished recording, from its mic.wav and system.wav (16 kHz mono 16-bit, on the
// mixed track's timeline), read in pieces: only 50 levels a second of each stay in memory, so an
// hour-long call needs a few megabytes.
#include <filesystem>
#include <span>
#include <vector>

#include "result/result.h"
#include "speakers/attribute_speakers.h"

namespace orvane::backend {

// The frame levels of one track's file (frame_levels.h), as reading it whole would give them.
Result<std::vector<double>> fileLevelsDb(const std::filesystem::path& wav);

// attributeSpeakers on the two files; a track recorded empty (one input chosen) is silence. The
// failure is the first file's that cannot be read.
Result<std::vector<SpeakerSegment>> attributeRecordingSpeakers(const std::filesystem::path& micWav,
                                                               const std::filesystem::path& systemWav,
                                                               std::span<const TimeSpan> segments,
                                                               const TurnRules& rules = {});

}  // namespace orvane::backend

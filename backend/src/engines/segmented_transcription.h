#pragma once
// A recording transcribed by segments while it is made, for engines that take whole files (a
// local program, a service): each segment, cut at a pause, goes to the engine as a WAV file of
// its own while the recording goes on, and the texts are joined in order at the end.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "config/settings.h"
#include "engines/engine.h"

namespace orvane::backend {

// The segment files go to `folder` (the recording's own), each removed once transcribed; to a
// private temporary folder when it is empty. Null when the settings turn segments off (no longest
// length) or no private folder can be made. `speakers` tells who spoke in each segment: one cut
// at a change of speaker is transcribed part by part. `segmentDone` hears of each text once it is
// transcribed.
std::unique_ptr<LiveTranscription> startSegmentedTranscription(std::shared_ptr<const Engine> engine,
                                                               const SegmentSettings& settings,
                                                               const std::string& modelSize,
                                                               const std::string& language, FellBehindFn fellBehind,
                                                               const std::filesystem::path& folder = {},
                                                               SegmentDoneFn segmentDone = {}, SpeakersFn speakers = {});

// "01:30", or "1:02:03" past an hour.
std::string clockTime(std::uint64_t seconds);

}  // namespace orvane::backend

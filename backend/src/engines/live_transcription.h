#pragma once
// Which transcription, if any, starts with a recording: the engine's own (the built-in one decodes
// as the audio comes), else by segments for the engines that take whole files, else none and the
// finished file is transcribed after Stop.
#include <filesystem>
#include <memory>
#include <string>

#include "engines/engine.h"

namespace orvane::backend {

// Null when the engine transcribes only finished files. The engine is shared because a reload
// may replace the backend's engine while this recording goes on.
// `folder` is the recording's: segments sent to an engine are written there while they wait, and
// removed once transcribed (a private temporary folder when it is empty). `segmentDone` hears of
// each segment transcribed by segments, `speakers` tells who spoke in each (segmented_transcription.h).
std::unique_ptr<LiveTranscription> startLiveTranscription(const std::shared_ptr<const Engine>& engine,
                                                          const std::string& modelSize, const std::string& language,
                                                          FellBehindFn fellBehind,
                                                          const std::filesystem::path& folder = {},
                                                          SegmentDoneFn segmentDone = {}, SpeakersFn speakers = {});

}  // namespace orvane::backend

#include "engines/live_transcription.h"

#include "engines/segmented_transcription.h"

namespace orvane::backend {

std::unique_ptr<LiveTranscription> startLiveTranscription(const std::shared_ptr<const Engine>& engine,
                                                          const std::string& modelSize, const std::string& language,
                                                          FellBehindFn fellBehind, const std::filesystem::path& folder,
                                                          SegmentDoneFn segmentDone, SpeakersFn speakers) {
  if (!engine) return nullptr;
  if (auto own = engine->startLive(modelSize, language, fellBehind)) return own;
  // An engine that is not ready gets the whole file after Stop, which says why it fails.
  if (const SegmentSettings* segments = engine->segments(); segments && engine->prepare(modelSize).empty())
    return startSegmentedTranscription(engine, *segments, modelSize, language, std::move(fellBehind), folder,
                                       std::move(segmentDone), std::move(speakers));
  return nullptr;
}

}  // namespace orvane::backend

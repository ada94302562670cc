#include "engines/live_transcription.h"

namespace orvane::backend {

std::unique_ptr<LiveTranscription> startLiveTranscription(const std::shared_ptr<const Engine>& engine,
                                                          const std::string& modelSize, const std::string& language,
                                                          FellBehindFn fellBehind) {
  if (!engine) return nullptr;
  return engine->startLive(modelSize, language, std::move(fellBehind));
}

}  // namespace orvane::backend

#include "engines/command_engine.h"
#include "engines/engine.h"
#include "engines/http_engine.h"
#include "engines/pocketsphinx_engine.h"
#include "engines/whisper_engine.h"

namespace orvane::backend {

std::shared_ptr<const Engine> makeEngine(const Settings& settings) {
  switch (settings.engine) {
    case EngineKind::Command:
      return std::make_shared<CommandEngine>(settings.command);
    case EngineKind::Http:
      return std::make_shared<HttpEngine>(settings.http);
    case EngineKind::PocketSphinx:
      return std::make_shared<PocketSphinxEngine>(settings.pocketsphinx);
    case EngineKind::Whisper:
      return std::make_shared<WhisperEngine>(settings.whisper);
    case EngineKind::None:
      break;
  }
  return nullptr;
}

}  // namespace orvane::backend

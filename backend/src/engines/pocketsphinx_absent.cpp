// The built-in engine where this build has no PocketSphinx (Windows: Debian provides no Windows
// build of the library): naming it explains what to configure instead.
#include "engines/pocketsphinx_engine.h"

namespace orvane::backend {
namespace {

constexpr const char* kAbsent =
    "The built-in PocketSphinx engine is not part of this build of the backend. Configure whisper.cpp "
    "(\"engine\": \"command\") or an OpenAI-compatible transcription service (\"engine\": \"http\"); see the "
    "backend's README.";

}  // namespace

int checkPocketSphinxModel(const std::filesystem::path&) { return 1; }

std::string builtInEngineSetUp() { return {}; }

PocketSphinxEngine::PocketSphinxEngine(PocketSphinxSettings settings, ModelCheck check, std::function<void()>)
    : settings_(std::move(settings)), check_(std::move(check)) {}

PocketSphinxEngine::~PocketSphinxEngine() = default;

int PocketSphinxEngine::modelLoads() { return 0; }

std::string PocketSphinxEngine::description() const { return "the built-in PocketSphinx engine (not in this build)"; }

std::string PocketSphinxEngine::notice() const { return {}; }

// Named as configured, so the footer does not credit an engine that cannot run here.
std::string PocketSphinxEngine::name() const { return "PocketSphinx (not in this build)"; }

std::string PocketSphinxEngine::prepare(const std::string&) const { return kAbsent; }

TextOrError PocketSphinxEngine::transcribe(const std::filesystem::path&, const std::string&, const std::string&,
                                           const ProgressFn&) const {
  return {{}, kAbsent};
}

std::unique_ptr<LiveTranscription> PocketSphinxEngine::startLive(const std::string&, const std::string&, FellBehindFn) const {
  return nullptr;
}

}  // namespace orvane::backend

#pragma once
// The built-in engine: PocketSphinx linked into the backend, with its US-English model. It needs
// nothing set up, and its accuracy is modest; whisper.cpp or a transcription service is the
// choice for clinical use. Transcribes the recording's 16 kHz samples in pieces, one utterance
// per stretch of speech the recogniser hears, as Debian's pocketsphinx_continuous does; while
// recording when it can, so that after Stop only the last piece is left.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "config/settings.h"
#include "engines/engine.h"
#include "engines/model_check.h"

namespace orvane::backend {

// The library ends the whole process on some damaged model files (see engines/model_check.h):
// the check flag with the model folder.
inline constexpr const char* kCheckModelFlag = "--check-pocketsphinx-model";
int checkPocketSphinxModel(const std::filesystem::path& dir);

// How to get the built-in engine, as a clause for the advice on configuring an engine ("; or
// install …"); empty where this build has none.
std::string builtInEngineSetUp();

class LoadedModel;

class PocketSphinxEngine final : public Engine {
 public:
  // `beforeLivePiece` runs before each piece decoded while recording (a test slows the
  // recogniser with it).
  explicit PocketSphinxEngine(PocketSphinxSettings settings, ModelCheck check = backendModelCheck(),
                              std::function<void()> beforeLivePiece = {});
  ~PocketSphinxEngine() override;
  std::string description() const override;
  std::string name() const override;
  std::string notice() const override;
  // Checks and loads the model, or takes the one already loaded while its files are unchanged;
  // the recogniser stays loaded for the next transcriptions.
  std::string prepare(const std::string& modelSize) const override;
  TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize, const std::string& language,
                         const ProgressFn& progress) const override;
  // Decodes while recording, falling back to the file after Stop for what it could not keep up with.
  std::unique_ptr<LiveTranscription> startLive(const std::string& modelSize, const std::string& language,
                                               FellBehindFn fellBehind) const override;

  // How often this process has loaded a model from disk.
  static int modelLoads();

 private:
  std::shared_ptr<LoadedModel> model() const;

  PocketSphinxSettings settings_;
  ModelCheck check_;
  std::function<void()> beforeLivePiece_;
  mutable std::mutex lock_;  // guards model_
  mutable std::shared_ptr<LoadedModel> model_;
};

}  // namespace orvane::backend

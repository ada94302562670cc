#pragma once
// Whisper built into the backend: sherpa-onnx's recogniser with a model folder in its layout.
// The recogniser takes at most 30 seconds at once, so files are decoded in segments cut at
// pauses, and recordings by segments while they are made.
#include <memory>
#include <string>

#include "config/settings.h"
#include "config/whisper_model.h"
#include "engines/engine.h"
#include "engines/model_check.h"

namespace orvane::backend {

class SherpaRecognizer;

// The library ends the process on a model without Whisper's metadata (see engines/model_check.h):
// the check flag with the encoder, decoder and tokens files.
inline constexpr const char* kCheckWhisperModelFlag = "--check-whisper-model";
int checkWhisperModel(const WhisperModelFiles& files);

class WhisperEngine final : public Engine {
 public:
  explicit WhisperEngine(WhisperSettings settings, ModelCheck check = backendModelCheck());
  ~WhisperEngine() override;
  std::string description() const override;
  std::string name() const override;
  std::string nameFor(const std::string& modelSize) const override;
  bool usesModelSizes() const override { return true; }
  // The model of the size when it is neither in the folder nor downloaded, and the folder was not
  // named by the user.
  std::optional<models::ModelRequest> download(const std::string& modelSize) const override;
  // Loads the model of the size (English-only when there is one), kept for the next transcriptions.
  std::string prepare(const std::string& modelSize) const override;
  TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize, const std::string& language,
                         const ProgressFn& progress) const override;
  const SegmentSettings* segments() const override { return &settings_.segments; }

  // The model files for a size and language: the one place the engine learns where models are
  // (the folder, then, unless the user named it, the downloaded copies).
  WhisperModelOrError locate(const std::string& modelSize, const std::string& language) const;

 private:
  // The loaded recogniser of these files, checked and loaded on first use, then kept in this
  // process while the files are unchanged (a reload makes a new engine, not a new recogniser).
  std::shared_ptr<const SherpaRecognizer> recognizer(const WhisperModelFiles& files, std::string& error) const;

  WhisperSettings settings_;
  ModelCheck check_;
};

}  // namespace orvane::backend

#pragma once
// The built-in engine: PocketSphinx linked into the backend, with its US-English model. It needs
// nothing set up, and its accuracy is modest; whisper.cpp or a transcription service is the
// choice for clinical use. Transcribes the recording's 16 kHz samples in pieces, one utterance
// per stretch of speech the recogniser hears, as Debian's pocketsphinx_continuous does.
#include <memory>
#include <mutex>

#include "config/settings.h"
#include "engines/engine.h"

namespace orvane::backend {

class PocketSphinxEngine final : public Engine {
 public:
  explicit PocketSphinxEngine(PocketSphinxSettings settings);
  ~PocketSphinxEngine() override;
  std::string description() const override;
  std::string notice() const override;
  // Loads the model (once); the recogniser stays loaded for the next transcriptions.
  std::string prepare(const std::string& modelSize) const override;
  TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize, const std::string& language,
                         const ProgressFn& progress) const override;

 private:
  struct Decoder;
  std::string load() const;  // with lock_ held

  PocketSphinxSettings settings_;
  // One recogniser, used by one transcription at a time.
  mutable std::mutex lock_;
  mutable std::unique_ptr<Decoder> decoder_;
  mutable std::string loadError_;
};

}  // namespace orvane::backend

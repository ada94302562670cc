#pragma once
// Transcribes by running a local speech-to-text program (for example whisper.cpp's whisper-cli)
// on the recording, its arguments built from templates.
#include "config/settings.h"
#include "engines/engine.h"

namespace orvane::backend {

class CommandEngine final : public Engine {
 public:
  explicit CommandEngine(CommandSettings settings) : settings_(std::move(settings)) {}
  std::string description() const override;
  std::string name() const override;
  bool usesModelSizes() const override;
  std::string prepare(const std::string& modelSize) const override;
  TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize, const std::string& language,
                         const ProgressFn& progress) const override;
  const SegmentSettings* segments() const override { return &settings_.segments; }

 private:
  CommandSettings settings_;
};

}  // namespace orvane::backend

#pragma once
// Transcribes through an OpenAI-compatible service: POST {base}/v1/audio/transcriptions with the
// recording as multipart `file` and the `model`, `language` and `response_format` fields.
#include "config/settings.h"
#include "engines/engine.h"

namespace orvane::backend {

class HttpEngine final : public Engine {
 public:
  explicit HttpEngine(HttpSettings settings) : settings_(std::move(settings)) {}
  std::string description() const override;
  std::string name() const override;
  bool usesModelSizes() const override;
  std::string prepare(const std::string& modelSize) const override;
  TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize, const std::string& language,
                         const ProgressFn& progress) const override;
  const SegmentSettings* segments() const override { return &settings_.segments; }

  // The request address for a base address; a base that already ends in "/v1" is not doubled.
  static std::string endpointFor(const std::string& baseUrl);

 private:
  HttpSettings settings_;
};

// Sets up the HTTP library once for the whole process (before any thread uses it).
void initHttp();

}  // namespace orvane::backend

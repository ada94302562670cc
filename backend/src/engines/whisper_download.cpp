#include "engines/whisper_download.h"

#include "config/whisper_model.h"

namespace orvane::backend {

std::string whisperDownloadName(const std::string& size, const std::string& language) {
  // Whisper's large models have no English-only variant.
  return english(language) && size != "large" ? size + ".en" : size;
}

models::ModelRequest whisperModelRequest(const WhisperSettings& settings, const std::string& name) {
  models::ModelRequest request;
  request.hubUrl = settings.hubUrl;
  request.repo = settings.hubRepo;
  for (std::size_t at; (at = request.repo.find("{size}")) != std::string::npos;) request.repo.replace(at, 6, name);
  request.files = {name + "-encoder.onnx", name + "-decoder.onnx", name + "-tokens.txt"};
  auto root = models::modelRoot();
  if (root) request.root = root.value();
  return request;
}

}  // namespace orvane::backend

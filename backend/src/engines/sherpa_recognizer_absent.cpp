// Where this build has no sherpa-onnx (the Windows build, until it links the library's DLLs):
// loading a Whisper model says so.
#include "engines/sherpa_recognizer.h"

namespace orvane::backend {

std::string whisperLanguage(const std::string& language) { return language.substr(0, language.find_first_of("-_")); }

std::unique_ptr<SherpaRecognizer> SherpaRecognizer::load(const WhisperModelFiles&, int, std::string& error) {
  error = "The built-in Whisper engine is not part of this build of the backend.";
  return nullptr;
}

SherpaRecognizer::~SherpaRecognizer() = default;

std::string SherpaRecognizer::decode(std::span<const std::int16_t>, const std::string&) const { return {}; }

}  // namespace orvane::backend

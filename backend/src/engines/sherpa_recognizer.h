#pragma once
// A Whisper recogniser of sherpa-onnx, through the library's C API (its C++ wrapper is built
// for another standard-library ABI). Owns the recogniser; decodes 16 kHz samples of at most
// 30 seconds.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "config/whisper_model.h"

struct SherpaOnnxOfflineRecognizer;

namespace orvane::backend {

class SherpaRecognizer {
 public:
  // Null with `error` set when the library refuses the model.
  static std::unique_ptr<SherpaRecognizer> load(const WhisperModelFiles& files, int threads, std::string& error);
  ~SherpaRecognizer();
  SherpaRecognizer(const SherpaRecognizer&) = delete;
  SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;

  // The text of these samples; `language` (a Whisper code such as "de") steers a multilingual
  // model and is ignored by an English-only one.
  std::string decode(std::span<const std::int16_t> samples, const std::string& language) const;

 private:
  SherpaRecognizer(const SherpaOnnxOfflineRecognizer* recognizer, bool multilingual)
      : recognizer_(recognizer), multilingual_(multilingual) {}
  const SherpaOnnxOfflineRecognizer* recognizer_;
  bool multilingual_;
  mutable std::mutex lock_;  // the library's decoder keeps per-call state in the recogniser
};

// The Whisper code of a page language ("de" of "de-DE"), or empty when Whisper has no such language.
std::string whisperLanguage(const std::string& language);

// sherpa-onnx's provider text naming a file of session options: "cpu:<path>", or "cpu" (the
// library's defaults) for a path it might not open. The library ends the process on a file it
// cannot open and takes the name as narrow text (on Windows in the ANSI code page), trimmed of
// spaces: only a printable ASCII path without a space at either end is named.
std::string sherpaProvider(const std::string& optionsPath);

}  // namespace orvane::backend

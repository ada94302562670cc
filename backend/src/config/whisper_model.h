#pragma once
// Where a Whisper model of a size is: the one place that says which folder holds it, so the
// settings can decide on the engine without loading it. A model folder holds the files of
// sherpa-onnx's Whisper layout, `<name>-encoder.onnx`, `<name>-decoder.onnx` and
// `<name>-tokens.txt`, where the name is the size, with `.en` for an English-only model. Its int8
// graphs (`.int8.onnx`) are taken when they are there, except for tiny, which takes them only
// when the plain ones are absent.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::backend {

struct WhisperModelFiles {
  std::string name;  // "tiny.en", "base"
  std::filesystem::path encoder, decoder, tokens;
  bool english() const { return name.ends_with(".en"); }
};

struct WhisperModelOrError {
  WhisperModelFiles files;
  std::string error;  // why there is none: a sentence for the user
  bool ok() const { return error.empty(); }
};

// Whether a language code means English (no code counts as English).
bool english(const std::string& language);

// The usual folder of Whisper models: `models/whisper` in the application data folder.
std::filesystem::path defaultWhisperModelDir();

// The model of `size` under `dir`: in `dir` itself, in `dir/<name>/` or in
// `dir/sherpa-onnx-whisper-<name>/` (the folder name of the published exports). For English an
// English-only model is preferred; for another language only a multilingual one will do.
WhisperModelOrError findWhisperModel(const std::filesystem::path& dir, const std::string& size,
                                     const std::string& language);

// The sizes with a model under `dir` for `language`, smallest first.
std::vector<std::string> whisperSizesIn(const std::filesystem::path& dir, const std::string& language);

// How a user gets a model into `dir`, as a sentence.
std::string whisperModelAdvice(const std::filesystem::path& dir);

}  // namespace orvane::backend

#include "config/whisper_model.h"

#include <array>
#include <system_error>

#include "config/settings.h"
#include "paths/paths.h"

namespace orvane::backend {
namespace fs = std::filesystem;
namespace {

bool nonEmptyFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// The graphs of a model to take, best first. From base up the int8 graphs: on the benchmarks' speech
// they make no more word errors than the full-precision ones, in half the memory and less time;
// tiny's make more (8.5 % against 7.0 % on the librivox clips), so tiny takes its full-precision
// graphs when they are there.
std::array<const char*, 2> variantsFor(const std::string& name) {
  if (name.starts_with("tiny")) return {"", ".int8"};
  return {".int8", ""};
}

// The model named `name` in `folder`, when its three files are there.
bool filesIn(const fs::path& folder, const std::string& name, WhisperModelFiles& into) {
  const fs::path tokens = folder / (name + "-tokens.txt");
  if (!nonEmptyFile(tokens)) return false;
  for (const char* variant : variantsFor(name)) {
    const fs::path encoder = folder / (name + "-encoder" + variant + ".onnx");
    const fs::path decoder = folder / (name + "-decoder" + variant + ".onnx");
    if (nonEmptyFile(encoder) && nonEmptyFile(decoder)) {
      into = {name, encoder, decoder, tokens};
      return true;
    }
  }
  return false;
}

}  // namespace

bool english(const std::string& language) { return language.empty() || language == "en" || language.starts_with("en-"); }

WhisperModelOrError findWhisperModel(const fs::path& dir, const std::string& size, const std::string& language) {
  std::vector<std::string> names;
  if (english(language)) names.push_back(size + ".en");
  names.push_back(size);
  WhisperModelOrError found;
  for (const std::string& name : names) {
    for (const fs::path& folder : {dir, dir / name, dir / ("sherpa-onnx-whisper-" + name)}) {
      if (filesIn(folder, name, found.files)) return found;
    }
  }
  found.error = english(language) ? "There is no Whisper model of size " + size + " in " + dir.string() + "."
                                  : "There is no multilingual Whisper model of size " + size + " in " + dir.string() +
                                        " (an English-only model cannot transcribe \"" + language + "\").";
  return found;
}

std::vector<std::string> whisperSizesIn(const fs::path& dir, const std::string& language) {
  std::vector<std::string> sizes;
  for (auto size : kModelSizes) {
    if (findWhisperModel(dir, std::string(size), language).ok()) sizes.emplace_back(size);
  }
  return sizes;
}

fs::path defaultWhisperModelDir() {
  auto dir = platform::appDataDir();
  return dir.ok() ? dir.value() / "models" / "whisper" : fs::path();
}

std::string whisperModelAdvice(const fs::path& dir) {
  return "Put a Whisper model in sherpa-onnx's layout (for example the files of the Hugging Face repository "
         "csukuangfj/sherpa-onnx-whisper-base.en, or an export made by backend/models/export-whisper.py) into " +
         (dir.empty() ? std::string("a folder") : dir.string()) +
         ", or name its folder in \"whisper\": {\"model_dir\": …} or ORVANE_WHISPER_MODEL_DIR.";
}

}  // namespace orvane::backend

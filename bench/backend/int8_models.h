#pragma once
// A folder holding only the int8 graphs of an exported Whisper model (with its tokens), for the
// benchmarks' int8 figures: the engine takes them when the plain graphs are absent.
#include <filesystem>

namespace orvane::bench {

// `model` is one model's folder; returns the folder to give the engine as its model folder.
inline std::filesystem::path int8Folder(const std::filesystem::path& model, const std::filesystem::path& into) {
  namespace fs = std::filesystem;
  const fs::path folder = into / model.filename();
  fs::create_directories(folder);
  for (const auto& f : fs::directory_iterator(model)) {
    const std::string name = f.path().filename().string();
    if (name.ends_with(".int8.onnx") || name.ends_with("-tokens.txt")) fs::create_symlink(f.path(), folder / name);
  }
  return into;
}

}  // namespace orvane::bench

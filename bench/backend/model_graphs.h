#pragma once
// A folder holding one precision of an exported Whisper model's graphs (with its tokens), for the
// benchmarks' figures of each: the engine takes what it finds.
#include <filesystem>

namespace orvane::bench {

enum class Graphs { Float32, Int8 };

// `model` is one model's folder; returns the folder to give the engine as its model folder.
inline std::filesystem::path graphsFolder(const std::filesystem::path& model, const std::filesystem::path& into,
                                          Graphs graphs) {
  namespace fs = std::filesystem;
  const fs::path folder = into / model.filename();
  fs::create_directories(folder);
  for (const auto& f : fs::directory_iterator(model)) {
    const std::string name = f.path().filename().string();
    const bool int8 = name.ends_with(".int8.onnx");
    if (name.ends_with("-tokens.txt") || (name.ends_with(".onnx") && int8 == (graphs == Graphs::Int8)))
      fs::create_symlink(f.path(), folder / name);
  }
  return into;
}

}  // namespace orvane::bench

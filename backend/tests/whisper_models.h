#pragma once
// Test support: the folders of the models the project makes, on first use into the user's cache
// (seconds; reused by later runs and clean clones): an exported Whisper model, and the speaker
// diarization models.
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/settings.h"

namespace orvane::backend::testing {

// The folder a model script prints; empty when it failed.
inline std::filesystem::path madeModelFolder(const std::string& script) {
  const std::string command = std::string(ORVANE_SOURCE_DIR) + "/backend/models/" + script;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::filesystem::path whisperModelFolder(const std::string& size) { return madeModelFolder("whisper-model.sh " + size); }

// The built-in diarization models' settings; their paths are empty when making them failed.
inline DiarizationSettings diarizationModels() {
  DiarizationSettings settings;
  if (const auto folder = madeModelFolder("diarization-models.sh"); !folder.empty()) {
    settings.segmentationModel = folder / "segmentation.onnx";
    settings.embeddingModel = folder / "embedding.onnx";
  }
  return settings;
}

}  // namespace orvane::backend::testing

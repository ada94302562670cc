#pragma once
// Test support: the folder of an exported Whisper model, exported on first use from the openai
// checkpoint into the user's cache (seconds; reused by later runs and clean clones).
#include <cstdio>
#include <filesystem>
#include <string>

namespace orvane::backend::testing {

// Empty when the export failed.
inline std::filesystem::path whisperModelFolder(const std::string& size) {
  const std::string command = std::string(ORVANE_SOURCE_DIR) + "/backend/models/whisper-model.sh " + size;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace orvane::backend::testing

#pragma once
// What the WAV reader's fuzz target does with one input, shared with the test that replays the
// inputs kept in seeds/ and regressions/. Returns a broken promise, or empty.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/wav_reader.h"

namespace orvane::backend::fuzz {

// Opens the WAV file and reads every sample the reader offers, in small pieces.
inline std::string readWavFile(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(file, ec);
  WavReader reader;
  std::string error;
  if (!reader.open(file, 16000, error)) return error.empty() ? "refused without a reason" : "";
  if (reader.totalSamples() * 2 > size) return "more samples than the file has bytes";
  std::vector<std::int16_t> piece;
  std::uint64_t read = 0;
  while (reader.read(1000, piece, error) && !piece.empty()) {
    read += piece.size();
    if (read > reader.totalSamples()) return "read past the counted samples";
  }
  if (read != reader.samplesRead()) return "samples read miscounted";
  return {};
}

}  // namespace orvane::backend::fuzz

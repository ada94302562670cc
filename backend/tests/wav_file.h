#pragma once
// Test support: reads a 16-bit PCM WAV file back, header fields and samples, for checks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvane::backend::testing {

struct WavFile {
  bool headerOk = false;  // RIFF/WAVE, PCM, mono, 16 bits
  std::uint32_t riffSize = 0, dataSize = 0, sampleRate = 0;
  std::uintmax_t fileSize = 0;
  std::vector<std::int16_t> samples;  // the samples the header counts

  // The sizes agree with each other and with the bytes on disk.
  bool consistent() const {
    return headerOk && riffSize == dataSize + 36 && fileSize == std::uintmax_t{dataSize} + 44;
  }
  double seconds() const { return sampleRate ? static_cast<double>(samples.size()) / sampleRate : 0; }
  double rms() const {
    if (samples.empty()) return 0;
    double sum = 0;
    for (auto s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / samples.size());
  }
};

inline std::uint32_t readLe(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

inline WavFile readWav(const std::filesystem::path& path) {
  WavFile wav;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  wav.fileSize = bytes.size();
  if (bytes.size() < 44) return wav;
  wav.riffSize = readLe(bytes, 4, 4);
  wav.sampleRate = readLe(bytes, 24, 4);
  wav.dataSize = readLe(bytes, 40, 4);
  wav.headerOk = bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 8, "WAVEfmt ") == 0 &&
                 readLe(bytes, 16, 4) == 16 && readLe(bytes, 20, 2) == 1 && readLe(bytes, 22, 2) == 1 &&
                 readLe(bytes, 28, 4) == wav.sampleRate * 2 && readLe(bytes, 32, 2) == 2 &&
                 readLe(bytes, 34, 2) == 16 && bytes.compare(36, 4, "data") == 0;
  const std::size_t counted = std::min<std::size_t>(wav.dataSize, bytes.size() - 44) / 2;
  wav.samples.resize(counted);
  std::memcpy(wav.samples.data(), bytes.data() + 44, counted * 2);
  return wav;
}

}  // namespace orvane::backend::testing

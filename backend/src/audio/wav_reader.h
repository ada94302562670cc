#pragma once
// Reads the samples of a 16-bit PCM mono WAV file in pieces, so a recording of hours never has
// to fit in memory.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::backend {

class WavReader {
 public:
  WavReader() = default;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Opens the file and checks its format: 16-bit PCM, one channel, `sampleRate` samples a second.
  bool open(const std::filesystem::path& path, std::uint32_t sampleRate, std::string& error);
  // Up to `count` further samples (host byte order); empty at the end or after a read failure.
  bool read(std::size_t count, std::vector<std::int16_t>& samples, std::string& error);
  // Passes over up to `count` samples without reading them (what was already decoded).
  bool skip(std::uint64_t count, std::string& error);

  std::uint64_t totalSamples() const { return total_; }
  std::uint64_t samplesRead() const { return done_; }

 private:
  bool readExactly(unsigned char* into, std::size_t count);

  std::ifstream file_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::vector<unsigned char> bytes_;
};

}  // namespace orvane::backend

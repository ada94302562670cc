#pragma once
// A 16-bit PCM mono WAV file written as samples arrive. The header goes out first with empty
// sizes and is brought up to date every `syncEverySamples` and at close, so a process that dies
// mid-recording leaves a playable file missing at most the last stretch.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace orvane::backend {

constexpr std::uint32_t kCaptureSampleRate = 16000;
constexpr std::size_t kWavHeaderBytes = 44;

// The 44-byte header of a 16-bit PCM mono file holding `dataBytes` of samples.
std::string wavHeader(std::uint32_t sampleRate, std::uint32_t dataBytes);

class WavWriter {
 public:
  explicit WavWriter(std::uint32_t sampleRate = kCaptureSampleRate,
                     std::uint64_t syncEverySamples = kCaptureSampleRate);
  ~WavWriter();  // closes (sizes written) when still open
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or replaces) the file and writes an empty header.
  bool open(const std::filesystem::path& path, std::string& error);
  // Appends samples; after a failure the file keeps what was counted before it.
  bool append(std::span<const std::int16_t> samples, std::string& error);
  bool appendSilence(std::size_t count, std::string& error);
  // Writes the final sizes and closes the file.
  bool close(std::string& error);

  bool isOpen() const { return file_ != nullptr; }
  std::uint64_t samples() const { return samples_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  bool writeSizes(std::string& error);
  std::string failure(const char* doing) const;

  std::uint32_t sampleRate_;
  std::uint64_t syncEvery_;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t samples_ = 0;
  std::uint64_t sinceSync_ = 0;
};

}  // namespace orvane::backend

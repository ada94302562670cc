#include "audio/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::backend {
namespace {

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

WavReader::~WavReader() {
  if (file_) std::fclose(file_);
}

bool WavReader::open(const std::filesystem::path& path, std::uint32_t sampleRate, std::string& error) {
  const std::string name = path.string();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "The recording " + name + " cannot be read: " + ec.message() + ".";
    return false;
  }
  file_ = std::fopen(name.c_str(), "rb");
  if (!file_) {
    error = "The recording " + name + " cannot be opened: " + std::strerror(errno) + ".";
    return false;
  }
  unsigned char riff[12];
  if (std::fread(riff, 1, 12, file_) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = "The recording " + name + " is not a WAV file.";
    return false;
  }
  // Chunks until "data"; the format chunk must come first, as every writer puts it.
  bool haveFormat = false;
  std::uint64_t offset = 12;
  for (;;) {
    unsigned char head[8];
    if (std::fread(head, 1, 8, file_) != 8) {
      error = "The recording " + name + " holds no sound data.";
      return false;
    }
    offset += 8;
    const std::uint32_t length = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (length < 16 || std::fread(fmt, 1, 16, file_) != 16) {
        error = "The recording " + name + " has a damaged format header.";
        return false;
      }
      if (le16(fmt) != 1 || le16(fmt + 2) != 1 || le32(fmt + 4) != sampleRate || le16(fmt + 14) != 16) {
        error = "The recording " + name + " is not " + std::to_string(sampleRate / 1000) +
                " kHz 16-bit mono PCM, which the engine needs.";
        return false;
      }
      haveFormat = true;
      if (std::fseek(file_, static_cast<long>(length - 16 + (length & 1)), SEEK_CUR) != 0) break;
      offset += length + (length & 1);
      continue;
    }
    if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) break;
      // A writer that died mid-recording may leave sizes behind the samples it wrote, or beyond them.
      const std::uint64_t present = size > offset ? size - offset : 0;
      total_ = std::min<std::uint64_t>(length, present) / 2;
      return true;
    }
    if (std::fseek(file_, static_cast<long>(length + (length & 1)), SEEK_CUR) != 0) break;
    offset += length + (length & 1);
  }
  error = "The recording " + name + " has a damaged WAV header.";
  return false;
}

bool WavReader::read(std::size_t count, std::vector<std::int16_t>& samples, std::string& error) {
  samples.clear();
  const std::uint64_t left = total_ - done_;
  if (!file_ || left == 0) return true;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  bytes_.resize(want * 2);
  const std::size_t got = std::fread(bytes_.data(), 2, want, file_);
  if (got < want && std::ferror(file_)) {
    error = std::string("Reading the recording failed: ") + std::strerror(errno) + ".";
    return false;
  }
  samples.resize(got);
  for (std::size_t i = 0; i < got; ++i) samples[i] = static_cast<std::int16_t>(le16(&bytes_[2 * i]));
  done_ += got;
  if (got < want) total_ = done_;  // the file was shorter than its header said
  return true;
}

}  // namespace orvane::backend

#include "audio/wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::backend {
namespace {

std::uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool WavReader::readExactly(unsigned char* into, std::size_t count) {
  file_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(file_.gcount()) == count;
}

bool WavReader::open(const std::filesystem::path& path, std::uint32_t sampleRate, std::string& error) {
  const std::string name = path.string();
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "The recording " + name + " cannot be read: " + ec.message() + ".";
    return false;
  }
  errno = 0;
  file_.open(path, std::ios::binary);
  if (!file_) {
    error = "The recording " + name + " cannot be opened: " + std::strerror(errno ? errno : EIO) + ".";
    return false;
  }
  unsigned char riff[12];
  if (!readExactly(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    error = "The recording " + name + " is not a WAV file.";
    return false;
  }
  // Chunks until "data"; the format chunk must come first, as every writer puts it. Offsets are
  // 64 bits and every chunk before the data must lie inside the file, so no length, however
  // large, can wrap an offset or lead back to a chunk already read.
  bool haveFormat = false;
  std::uint64_t offset = 12;
  for (;;) {
    unsigned char head[8];
    if (size - offset < 8 || !readExactly(head, 8)) {
      error = "The recording " + name + " holds no sound data.";
      return false;
    }
    offset += 8;
    const std::uint64_t length = le32(head + 4);
    if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) break;
      // A writer that died mid-recording may leave sizes behind the samples it wrote, or beyond them.
      total_ = std::min<std::uint64_t>(length, size - offset) / 2;
      return true;
    }
    if (length > size - offset) break;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (length < 16 || !readExactly(fmt, 16)) {
        error = "The recording " + name + " has a damaged format header.";
        return false;
      }
      if (le16(fmt) != 1 || le16(fmt + 2) != 1 || le32(fmt + 4) != sampleRate || le16(fmt + 14) != 16) {
        error = "The recording " + name + " is not " + std::to_string(sampleRate / 1000) +
                " kHz 16-bit mono PCM, which the engine needs.";
        return false;
      }
      haveFormat = true;
    }
    // Chunks of odd length are followed by a pad byte.
    offset += length + (length & 1);
    if (offset > size || !file_.seekg(static_cast<std::streamoff>(offset))) {
      error = "The recording " + name + " holds no sound data.";
      return false;
    }
  }
  error = "The recording " + name + " has a damaged WAV header.";
  return false;
}

bool WavReader::read(std::size_t count, std::vector<std::int16_t>& samples, std::string& error) {
  samples.clear();
  const std::uint64_t left = total_ - done_;
  if (!file_.is_open() || left == 0) return true;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
  bytes_.resize(want * 2);
  errno = 0;
  file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(want * 2));
  const std::size_t got = static_cast<std::size_t>(file_.gcount()) / 2;
  if (got < want && file_.bad()) {
    error = std::string("Reading the recording failed: ") + std::strerror(errno ? errno : EIO) + ".";
    return false;
  }
  samples.resize(got);
  for (std::size_t i = 0; i < got; ++i) samples[i] = static_cast<std::int16_t>(le16(&bytes_[2 * i]));
  done_ += got;
  if (got < want) total_ = done_;  // the file was shorter than its header said
  return true;
}

bool WavReader::skip(std::uint64_t count, std::string& error) {
  const std::uint64_t n = std::min(count, total_ - done_);
  if (!file_.is_open() || n == 0) return true;
  if (!file_.seekg(static_cast<std::streamoff>(n * 2), std::ios::cur)) {
    error = "Reading the recording failed: cannot move within it.";
    return false;
  }
  done_ += n;
  return true;
}

}  // namespace orvane::backend

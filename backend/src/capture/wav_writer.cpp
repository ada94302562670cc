#include "capture/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace orvane::backend {
namespace {

// The RIFF size fields are 32 bits: the data may not grow past what they can count.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string le32(std::uint32_t value) {
  std::string out;
  putLe(out, value, 4);
  return out;
}

}  // namespace

std::string wavHeader(std::uint32_t sampleRate, std::uint32_t dataBytes) {
  constexpr std::uint32_t kChannels = 1, kBits = 16, kBlockAlign = kChannels * kBits / 8;
  std::string h;
  h.reserve(kWavHeaderBytes);
  h += "RIFF";
  putLe(h, static_cast<std::uint32_t>(kWavHeaderBytes - 8 + std::uint64_t{dataBytes}), 4);
  h += "WAVEfmt ";
  putLe(h, 16, 4);  // size of the format chunk
  putLe(h, 1, 2);   // PCM
  putLe(h, kChannels, 2);
  putLe(h, sampleRate, 4);
  putLe(h, sampleRate * kBlockAlign, 4);
  putLe(h, kBlockAlign, 2);
  putLe(h, kBits, 2);
  h += "data";
  putLe(h, dataBytes, 4);
  return h;
}

WavWriter::WavWriter(std::uint32_t sampleRate, std::uint64_t syncEverySamples)
    : sampleRate_(sampleRate), syncEvery_(std::max<std::uint64_t>(1, syncEverySamples)) {}

WavWriter::~WavWriter() {
  std::string ignored;
  close(ignored);
}

std::string WavWriter::failure(const char* doing) const {
  return std::string("Cannot ") + doing + " " + path_.string() + ": " + std::strerror(errno);
}

bool WavWriter::open(const std::filesystem::path& path, std::string& error) {
  std::string ignored;
  close(ignored);
  path_ = path;
  samples_ = sinceSync_ = 0;
  file_ = openFile(path, "wb");
  if (!file_) {
    error = failure("create");
    return false;
  }
  const std::string header = wavHeader(sampleRate_, 0);
  if (std::fwrite(header.data(), 1, header.size(), file_) != header.size() || std::fflush(file_) != 0) {
    error = failure("write");
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool WavWriter::append(std::span<const std::int16_t> samples, std::string& error) {
  if (!file_) {
    error = "The file " + path_.string() + " is not open.";
    return false;
  }
  if ((samples_ + samples.size()) * 2 > kMaxDataBytes) {
    error = "The recording reached the largest size a WAV file can hold.";
    return false;
  }
  std::size_t written;
  if constexpr (std::endian::native == std::endian::little) {
    written = std::fwrite(samples.data(), 2, samples.size(), file_);
  } else {
    std::vector<std::int16_t> swapped(samples.begin(), samples.end());
    for (auto& s : swapped) {
      const auto u = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
    written = std::fwrite(swapped.data(), 2, swapped.size(), file_);
  }
  samples_ += written;
  sinceSync_ += written;
  if (written != samples.size()) {
    error = failure("write");
    return false;
  }
  if (sinceSync_ >= syncEvery_) {
    sinceSync_ = 0;
    return writeSizes(error);
  }
  return true;
}

bool WavWriter::appendSilence(std::size_t count, std::string& error) {
  static const std::int16_t kZeros[1024] = {};
  while (count > 0) {
    const std::size_t n = std::min(count, std::size(kZeros));
    if (!append({kZeros, n}, error)) return false;
    count -= n;
  }
  return true;
}

bool WavWriter::writeSizes(std::string& error) {
  const auto dataBytes = static_cast<std::uint32_t>(samples_ * 2);
  const std::string riff = le32(static_cast<std::uint32_t>(kWavHeaderBytes - 8 + std::uint64_t{dataBytes}));
  const std::string data = le32(dataBytes);
  // The data goes out before the sizes that count it, so the header never claims unwritten bytes.
  bool ok = std::fflush(file_) == 0 && std::fseek(file_, 4, SEEK_SET) == 0 &&
            std::fwrite(riff.data(), 1, 4, file_) == 4 && std::fseek(file_, 40, SEEK_SET) == 0 &&
            std::fwrite(data.data(), 1, 4, file_) == 4 && std::fflush(file_) == 0;
  ok = std::fseek(file_, 0, SEEK_END) == 0 && ok;
  if (!ok) error = failure("update the header of");
  return ok;
}

bool WavWriter::close(std::string& error) {
  if (!file_) return true;
  bool ok = writeSizes(error);
  if (std::fclose(file_) != 0 && ok) {
    error = failure("close");
    ok = false;
  }
  file_ = nullptr;
  return ok;
}

}  // namespace orvane::backend

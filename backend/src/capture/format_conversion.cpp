#include "capture/format_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/wav_writer.h"

namespace orvane::backend {
namespace {

float sampleAt(const unsigned char* p, SampleType type) {
  switch (type) {
    case SampleType::Float32: {
      float v;
      std::memcpy(&v, p, 4);
      return std::isfinite(v) ? v : 0.0f;
    }
    case SampleType::Int16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v / 32768.0f;
    }
    case SampleType::Int24: {
      const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24);
      return static_cast<float>(v / 2147483648.0);
    }
    case SampleType::Int32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(v / 2147483648.0);
    }
  }
  return 0.0f;
}

std::size_t sampleBytes(SampleType type) {
  switch (type) {
    case SampleType::Int16: return 2;
    case SampleType::Int24: return 3;
    default: return 4;
  }
}

}  // namespace

std::size_t DeviceFormat::frameBytes() const { return sampleBytes(type) * channels; }

FormatConverter::FormatConverter(DeviceFormat format) : format_(format) {
  format_.channels = std::max<std::uint16_t>(1, format_.channels);
  format_.rate = std::max<std::uint32_t>(1, format_.rate);
}

void FormatConverter::add(float value) {
  // A frame straddling two output samples is shared between them (and at input rates below
  // 16 kHz one frame fills several).
  const std::uint64_t rate = format_.rate;
  std::uint64_t left = kCaptureSampleRate;
  while (filled_ + left >= rate) {
    const std::uint64_t part = rate - filled_;
    const double mean = (sum_ + static_cast<double>(value) * part) / rate;
    out_.push_back(static_cast<std::int16_t>(std::lround(std::clamp(mean, -1.0, 32767.0 / 32768.0) * 32768.0)));
    left -= part;
    sum_ = 0;
    filled_ = 0;
  }
  sum_ += static_cast<double>(value) * left;
  filled_ += left;
}

std::span<const std::int16_t> FormatConverter::convert(const void* data, std::size_t frames) {
  out_.clear();
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t bytes = sampleBytes(format_.type);
  for (std::size_t f = 0; f < frames; ++f) {
    float total = 0;
    for (std::uint16_t c = 0; c < format_.channels; ++c, p += bytes) total += sampleAt(p, format_.type);
    add(total / format_.channels);
  }
  return out_;
}

std::span<const std::int16_t> FormatConverter::silence(std::size_t frames) {
  out_.clear();
  for (std::size_t f = 0; f < frames; ++f) add(0.0f);
  return out_;
}

}  // namespace orvane::backend

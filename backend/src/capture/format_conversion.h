#pragma once
// What an audio device delivers, turned into the recording's format: 16 kHz, mono, 16 bits.
// Windows' shared-mode devices deliver their mix format (usually 32-bit float, stereo or more, at
// 44.1 or 48 kHz). Channels are averaged; the rate is changed by averaging each output sample's
// stretch of input (a box filter: enough against aliasing for speech, and cheap). Pure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::backend {

enum class SampleType { Float32, Int16, Int24, Int32 };

struct DeviceFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  SampleType type = SampleType::Float32;
  std::size_t frameBytes() const;
};

class FormatConverter {
 public:
  explicit FormatConverter(DeviceFormat format);
  // Converts `frames` interleaved frames; the samples now ready (valid until the next call).
  std::span<const std::int16_t> convert(const void* data, std::size_t frames);
  // As many frames of silence (a device reporting a silent stretch, or a gap to fill).
  std::span<const std::int16_t> silence(std::size_t frames);

 private:
  void add(float value);

  // Counted exactly: an input frame is 16000 ticks, an output sample the device's rate in ticks.
  DeviceFormat format_;
  std::uint64_t filled_ = 0;  // ticks of the output sample in progress
  double sum_ = 0;            // its input, weighted by ticks
  std::vector<std::int16_t> out_;
};

}  // namespace orvane::backend

// What a Windows audio device delivers (its mix format) turned into the recording's 16 kHz mono
// 16-bit samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "capture/format_conversion.h"

namespace orvane::backend {
namespace {

// `seconds` of interleaved frames in `format`, channel c of frame i being value(i, c) in -1..1.
std::vector<unsigned char> frames(const DeviceFormat& format, double seconds,
                                  const std::function<double(std::size_t, int)>& value) {
  const std::size_t count = static_cast<std::size_t>(seconds * format.rate);
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    for (int c = 0; c < format.channels; ++c) {
      const double v = value(i, c);
      unsigned char sample[4];
      std::size_t size = 4;
      if (format.type == SampleType::Float32) {
        const float f = static_cast<float>(v);
        std::memcpy(sample, &f, 4);
      } else if (format.type == SampleType::Int16) {
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        std::memcpy(sample, &s, 2);
        size = 2;
      } else {
        const auto s = static_cast<std::int32_t>(std::llround(v * 2147483647.0));
        std::memcpy(sample, &s, 4);
        if (format.type == SampleType::Int24) {
          std::memmove(sample, sample + 1, 3);  // the top three bytes, little-endian
          size = 3;
        }
      }
      bytes.insert(bytes.end(), sample, sample + size);
    }
  }
  return bytes;
}

std::vector<std::int16_t> convertAll(const DeviceFormat& format, const std::vector<unsigned char>& bytes,
                                     std::size_t piece = 4096) {
  FormatConverter converter(format);
  std::vector<std::int16_t> out;
  const std::size_t total = bytes.size() / format.frameBytes();
  for (std::size_t at = 0; at < total; at += piece) {
    auto ready = converter.convert(bytes.data() + at * format.frameBytes(), std::min(piece, total - at));
    out.insert(out.end(), ready.begin(), ready.end());
  }
  return out;
}

double rms(const std::vector<std::int16_t>& s) {
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

int zeroCrossings(const std::vector<std::int16_t>& s) {
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i) n += (s[i - 1] < 0) != (s[i] < 0);
  return n;
}

TEST(FormatConversion, ASecondOfAnyDeviceFormatIsASecondAt16kHzMono) {
  const auto tone = [](std::uint32_t rate) {
    return [rate](std::size_t i, int) { return 0.5 * std::sin(2 * std::numbers::pi * 440 * i / rate); };
  };
  struct Case {
    std::string name;
    DeviceFormat format;
  };
  const std::vector<Case> cases = {
      {"48 kHz stereo float", {48000, 2, SampleType::Float32}},
      {"44.1 kHz stereo float", {44100, 2, SampleType::Float32}},
      {"48 kHz 5.1 float", {48000, 6, SampleType::Float32}},
      {"96 kHz mono 24-bit", {96000, 1, SampleType::Int24}},
      {"48 kHz stereo 32-bit", {48000, 2, SampleType::Int32}},
      {"16 kHz mono 16-bit", {16000, 1, SampleType::Int16}},
      {"8 kHz mono 16-bit", {8000, 1, SampleType::Int16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = convertAll(c.format, frames(c.format, 1.0, tone(c.format.rate)));
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 1);
    EXPECT_NEAR(rms(out), 0.5 / std::sqrt(2.0) * 32768, 0.02 * 11585);  // the tone's level kept
    EXPECT_NEAR(zeroCrossings(out), 880, 4);                              // and its pitch
  }
}

TEST(FormatConversion, SamplesAlreadyInTheRecordingFormatPassUnchanged) {
  const DeviceFormat format{16000, 1, SampleType::Int16};
  std::vector<std::int16_t> in = {0, 1, -1, 32767, -32768, 1234, -4321};
  FormatConverter converter(format);
  auto out = converter.convert(in.data(), in.size());
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.end()), in);
}

TEST(FormatConversion, ChannelsAreAveragedAndSilenceTakesItsTime) {
  const DeviceFormat format{48000, 2, SampleType::Float32};
  const auto opposite = convertAll(format, frames(format, 0.5, [](std::size_t i, int c) {
                                     return (c == 0 ? 0.4 : -0.4) * std::sin(i * 0.01);
                                   }));
  EXPECT_EQ(rms(opposite), 0);
  FormatConverter converter(format);
  EXPECT_EQ(converter.silence(48000).size(), 16000u);
  const DeviceFormat loud{48000, 1, SampleType::Float32};
  const auto clipped = convertAll(loud, frames(loud, 0.1, [](std::size_t, int) { return 3.0; }));
  EXPECT_EQ(clipped.front(), 32767);  // beyond full scale is clipped, never wrapped
}

TEST(FormatConversion, HowTheFramesArriveInPiecesDoesNotMatter) {
  const DeviceFormat format{44100, 2, SampleType::Float32};
  const auto bytes = frames(format, 0.3, [](std::size_t i, int c) { return std::sin(i * 0.05 + c); });
  EXPECT_EQ(convertAll(format, bytes, 7), convertAll(format, bytes, 4410));
}

}  // namespace
}  // namespace orvane::backend

/*
 * Checks the WAV writer by writing 16-bit samples to a temporary folder and reading the files back
 * with an independent reader. The tests follow the order the writer expects: open, append in
 * blocks, then close, which brings the header sizes up to date. One test ends the process before
 * close, so only periodic header refreshes count; others cover silence, a failed open and the raw
 * header bytes.
 */
#include "capture/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "pulse_server.h"
#include "wav_file.h"

namespace orvane::backend {
namespace {

using testing::readWav;
using testing::TempFolder;

// Steps by 37 and wraps within the 16-bit range: -32768, -32731 and so on, with sample 1772
// wrapping to -32740. As 37 is odd, no value repeats within 65536 samples, so a lost, doubled or
// shifted block shows up in the comparison.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>((i * 37) % 65536 - 32768);
  return s;
}

TEST(WavWriter, ClosedFileHoldsExactlyTheSamplesWithMatchingSizes) {
  TempFolder dir;
  // Sizes around the header refresh (every 100 samples here) and in several appends.
  for (std::size_t count : {0u, 1u, 99u, 100u, 101u, 12345u}) {
    const auto path = dir.path() / ("ramp" + std::to_string(count) + ".wav");
    const auto samples = ramp(count);
    WavWriter writer(16000, 100);
    std::string error;
    ASSERT_TRUE(writer.open(path, error)) << error;
    // Blocks of 77 do not divide 100, so the refresh point falls inside an append: 101 samples go
    // in as 77 and 24. With a count of 0 nothing is appended, and the file must still be valid.
    for (std::size_t at = 0; at < count; at += 77) {
      const std::size_t n = std::min<std::size_t>(77, count - at);
      ASSERT_TRUE(writer.append({samples.data() + at, n}, error)) << error;
    }
    EXPECT_EQ(writer.samples(), count);
    ASSERT_TRUE(writer.close(error)) << error;

    const auto wav = readWav(path);
    EXPECT_TRUE(wav.consistent()) << count;
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.samples, samples) << count;
  }
}

TEST(WavWriter, SilenceIsWrittenAsZeros) {
  TempFolder dir;
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(dir.path() / "s.wav", error));
  ASSERT_TRUE(writer.appendSilence(5000, error));
  ASSERT_TRUE(writer.close(error));
  const auto wav = readWav(dir.path() / "s.wav");
  EXPECT_TRUE(wav.consistent());
  EXPECT_EQ(wav.samples, std::vector<std::int16_t>(5000, 0));
}

TEST(WavWriter, ACrashLeavesAPlayableFileCountingAllButTheLastStretch) {
  TempFolder dir;
  const auto path = dir.path() / "crash.wav";
  // 40000 samples, or 25 whole blocks of 1600, so no append reads past the end; the last 8000 come
  // after the final refresh.
  const auto samples = ramp(16000 * 5 / 2);
  // The writer dies with its process, without closing: only the periodic header updates count.
  EXPECT_EXIT(
      {
        WavWriter writer;  // header refreshed every 16000 samples (one second)
        std::string error;
        if (!writer.open(path, error)) std::exit(3);
        for (std::size_t at = 0; at < samples.size(); at += 1600)  // 100 ms blocks, as recorded
          if (!writer.append({samples.data() + at, 1600}, error)) std::exit(3);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");

  const auto wav = readWav(path);
  ASSERT_TRUE(wav.headerOk);
  EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
  EXPECT_EQ(wav.dataSize, 32000u * 2);  // the last header refresh came after two seconds
  // Samples written after that refresh may already be in the file, uncounted by the header, so the
  // size is only a lower bound.
  EXPECT_GE(wav.fileSize, 44u + wav.dataSize);
  EXPECT_EQ(wav.samples, std::vector<std::int16_t>(samples.begin(), samples.begin() + 32000));
}

TEST(WavWriter, UnwritablePlaceIsAnErrorNamingThePath) {
  TempFolder dir;
  WavWriter writer;
  std::string error;
  const auto path = dir.path() / "missing" / "a.wav";
  EXPECT_FALSE(writer.open(path, error));
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  EXPECT_FALSE(writer.append(ramp(10), error));
  EXPECT_FALSE(writer.isOpen());
}

TEST(WavWriter, HeaderDescribesSixteenBitMonoPcm) {
  // The second argument is a byte count, not samples; the RIFF size adds 36, the 44 header bytes
  // less the first 8.
  const std::string h = wavHeader(16000, 1000);
  ASSERT_EQ(h.size(), kWavHeaderBytes);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(testing::readLe(h, 4, 4), 1036u);
  EXPECT_EQ(testing::readLe(h, 20, 2), 1u);      // PCM
  EXPECT_EQ(testing::readLe(h, 22, 2), 1u);      // mono
  EXPECT_EQ(testing::readLe(h, 24, 4), 16000u);  // samples per second
  EXPECT_EQ(testing::readLe(h, 28, 4), 32000u);  // bytes per second
  EXPECT_EQ(testing::readLe(h, 34, 2), 16u);
  EXPECT_EQ(testing::readLe(h, 40, 4), 1000u);
}

}  // namespace
}  // namespace orvane::backend

// Cutting a recording into segments: at pauses, never longer than the longest, nothing lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engines/segmenter.h"

namespace orvane::backend {
namespace {

// Builds artificial 16 kHz audio from loud and quiet stretches, hands it to a Segmenter in small
// pieces and checks where the cuts fall. Positions are sample numbers from the start of the
// recording, so a segment's length is the distance between neighbouring cuts. What follows the
// last cut is never reported as a cut and is checked separately.
constexpr std::uint64_t kSecond = 16000;

// Sound or quiet stretches, in tenths of a second.
struct Stretch {
  bool loud;
  int tenths;
};

// Loud is a square wave of plus and minus 3000, quiet runs through -1, 0 and 1, so the limit of
// 100 in quietAround tells them apart clearly. A tenth is 1600 samples.
std::vector<std::int16_t> audioOf(const std::vector<Stretch>& stretches) {
  std::vector<std::int16_t> samples;
  for (const auto& s : stretches)
    for (std::uint64_t i = 0; i < s.tenths * kSecond / 10; ++i)
      samples.push_back(s.loud ? static_cast<std::int16_t>(i % 40 < 20 ? 3000 : -3000) : static_cast<std::int16_t>(i % 3) - 1);
  return samples;
}

bool quietAround(const std::vector<std::int16_t>& samples, std::uint64_t at) {
  // The window is 0.1 s each way, clamped at both ends; the test before the subtraction keeps the
  // unsigned start from wrapping.
  for (std::uint64_t i = at > 1600 ? at - 1600 : 0; i < std::min<std::uint64_t>(samples.size(), at + 1600); ++i)
    if (samples[i] > 100 || samples[i] < -100) return false;
  return true;
}

TEST(Segmenter, CutsAtPausesNeverLongerThanTheLongestAndLosesNothing) {
  struct Case {
    const char* what;
    std::vector<Stretch> audio;
    int maxSeconds;
    std::vector<double> cutsSeconds;  // where the cuts fall, to 0.05 s
    bool atPauses;                    // every cut has quiet on both sides
  };
  // With a longest of 10 s the shortest is 5 s, as the silent case shows. In the first case the
  // pause runs from 6.0 to 7.0 s and the cut falls 0.15 s into it, at 6.15 s.
  const std::vector<Case> cases = {
      {"a pause after the shortest length ends the segment, inside it",
       {{true, 60}, {false, 10}, {true, 60}}, 10, {6.15}, true},
      {"a pause before the shortest length does not",
       {{true, 20}, {false, 10}, {true, 40}, {false, 10}, {true, 20}}, 10, {7.15}, true},
      {"a short breath is no pause",
       {{true, 60}, {false, 2}, {true, 20}, {false, 10}, {true, 20}}, 10, {8.35}, true},
      {"speech without a pause is cut at its longest",
       {{true, 250}}, 10, {10, 20}, false},
      {"without a pause the quietest moment past the shortest length is taken",
       {{true, 70}, {false, 1}, {true, 80}}, 10, {7.05}, false},
      {"silence alone is cut at the shortest length",
       {{false, 250}}, 10, {5, 10, 15, 20}, true},
      {"sentences with pauses between, a longest of 30 s",
       {{true, 120}, {false, 10}, {true, 100}, {false, 10}, {true, 90}, {false, 10}, {true, 60}}, 30, {23.15}, true},
      {"nothing", {}, 10, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto samples = audioOf(c.audio);
    Segmenter segmenter(SegmentRules::forMaxSeconds(c.maxSeconds));
    std::vector<std::uint64_t> cuts;
    // In uneven pieces, as a capture hands them over.
    for (std::size_t at = 0; at < samples.size(); at += 333) {
      const std::size_t n = std::min<std::size_t>(333, samples.size() - at);
      // Cuts count from the start of the recording, not of the piece, and one piece may yield
      // none.
      for (auto cut : segmenter.take(std::span(samples).subspan(at, n))) cuts.push_back(cut);
    }
    EXPECT_EQ(segmenter.position(), samples.size());
    ASSERT_EQ(cuts.size(), c.cutsSeconds.size());
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(cuts[i]) / kSecond, c.cutsSeconds[i], 0.05) << "cut " << i;
      EXPECT_GT(cuts[i], previous);
      EXPECT_LE(cuts[i] - previous, c.maxSeconds * kSecond);
      if (c.atPauses) EXPECT_TRUE(quietAround(samples, cuts[i])) << "cut " << i;
      previous = cuts[i];
    }
    EXPECT_LE(samples.size() - previous, c.maxSeconds * kSecond) << "the rest, sent at the end";
    // With no cut made, lastCut is 0, the start of the recording.
    EXPECT_EQ(segmenter.lastCut(), previous);
  }
}

}  // namespace
}  // namespace orvane::backend

#include "capture/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvane::backend {
namespace {

using Samples = std::vector<std::int16_t>;

TEST(Mixer, AddsAndSaturatesAtSixteenBits) {
  struct Case {
    std::int16_t a, b, mixed;
  };
  const Case cases[] = {
      {0, 0, 0},           {1000, 2000, 3000},    {-1000, 250, -750},   {30000, 10000, 32767},
      {-30000, -10000, -32768}, {32767, 32767, 32767}, {-32768, -32768, -32768}, {-32768, 32767, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mixSample(c.a, c.b), c.mixed) << c.a << " + " << c.b;
    EXPECT_EQ(mixSample(c.b, c.a), c.mixed);
  }
  const Samples a{1, 2, 30000}, b{10, 20, 30000};
  Samples out(3);
  mixSaturating(a, b, out);
  EXPECT_EQ(out, (Samples{11, 22, 32767}));
}

Samples collect(std::span<const std::int16_t> s) { return {s.begin(), s.end()}; }

TEST(LiveMixer, WaitsForTheOtherInputAndMixesByPosition) {
  LiveMixer mixer(100);
  EXPECT_TRUE(mixer.push(0, Samples{1, 2, 3, 4}).empty());  // nothing of input 1 yet
  EXPECT_EQ(collect(mixer.push(1, Samples{10, 20})), (Samples{11, 22}));
  EXPECT_EQ(collect(mixer.push(1, Samples{30, 40, 50})), (Samples{33, 44}));
  EXPECT_EQ(mixer.pending(), 1u);  // input 1 is now ahead by one sample
  EXPECT_EQ(collect(mixer.push(0, Samples{5, 6})), (Samples{55}));
  EXPECT_EQ(collect(mixer.flush()), (Samples{6}));  // the rest plays over silence
  EXPECT_EQ(mixer.pending(), 0u);
  EXPECT_TRUE(mixer.flush().empty());
}

TEST(LiveMixer, AnInputFallingTooFarBehindIsReplacedBySilence) {
  LiveMixer mixer(3);
  // Input 1 is silent for a while: input 0 goes on alone once it is more than 3 samples ahead.
  EXPECT_TRUE(mixer.push(0, Samples{1, 2, 3}).empty());
  EXPECT_EQ(collect(mixer.push(0, Samples{4, 5})), (Samples{1, 2}));
  EXPECT_EQ(mixer.pending(), 3u);
  // Input 1 resumes in step with input 0: it joins at the current position.
  EXPECT_EQ(collect(mixer.push(1, Samples{100, 100})), (Samples{103, 104}));
  EXPECT_EQ(collect(mixer.push(0, Samples{6})), (Samples{}));
  EXPECT_EQ(collect(mixer.push(1, Samples{100, 100})), (Samples{105, 106}));
  EXPECT_EQ(mixer.pending(), 0u);
}

// Each input's part of what went out: the tracks as the mix heard them, on its timeline, silence
// where an input fell behind, so the speaker rules never see one track shifted against the other.
TEST(LiveMixer, EachInputsShareOfTheMixIsKeptSampleForSample) {
  LiveMixer mixer(3);
  const auto shares = [&] { return std::pair{collect(mixer.share(0)), collect(mixer.share(1))}; };
  EXPECT_TRUE(mixer.push(0, Samples{1, 2, 3}).empty());
  EXPECT_EQ(shares(), (std::pair{Samples{}, Samples{}}));
  EXPECT_EQ(collect(mixer.push(0, Samples{4, 5})), (Samples{1, 2}));
  EXPECT_EQ(shares(), (std::pair{Samples{1, 2}, Samples{0, 0}}));  // input 1 fell behind: silence
  EXPECT_EQ(collect(mixer.push(1, Samples{100, 100})), (Samples{103, 104}));
  EXPECT_EQ(shares(), (std::pair{Samples{3, 4}, Samples{100, 100}}));
  // Input 1's late sample (7), owed to the silence, is left out of the mix and of its share.
  EXPECT_EQ(collect(mixer.push(1, Samples{7, 8})), (Samples{13}));
  EXPECT_EQ(shares(), (std::pair{Samples{5}, Samples{8}}));
  EXPECT_TRUE(mixer.push(0, Samples{9}).empty());
  EXPECT_EQ(collect(mixer.flush()), (Samples{9}));
  EXPECT_EQ(shares(), (std::pair{Samples{9}, Samples{0}}));
}

TEST(LiveMixer, SamplesArrivingLateInABurstAreNotMixedTwice) {
  // Input 1 delivers nothing for 20 steps, then all it owes at once, then keeps pace. Its sample
  // values are their positions in time, input 0 is silent: where input 1 is heard at all in the
  // mixed track, it is heard at the right position, and the mixed track is as long as input 0.
  constexpr std::size_t kLag = 50, kStep = 10;
  LiveMixer mixer(kLag);
  Samples mixed;
  auto add = [&](std::span<const std::int16_t> s) { mixed.insert(mixed.end(), s.begin(), s.end()); };
  auto positions = [](std::size_t from, std::size_t n) {
    Samples s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(from + i + 1);
    return s;
  };
  for (std::size_t step = 0; step < 100; ++step) {
    add(mixer.push(0, Samples(kStep, 0)));
    if (step == 19) add(mixer.push(1, positions(0, 20 * kStep)));
    if (step >= 20) add(mixer.push(1, positions(step * kStep, kStep)));
  }
  add(mixer.flush());
  ASSERT_EQ(mixed.size(), 100 * kStep);
  for (std::size_t k = 0; k < mixed.size(); ++k) {
    if (mixed[k] != 0) {
      ASSERT_EQ(mixed[k], static_cast<std::int16_t>(k + 1)) << k;
    }
  }
  // Only the stretch that went out before the burst came is silent.
  EXPECT_EQ(std::count(mixed.begin(), mixed.end(), 0), static_cast<std::ptrdiff_t>(20 * kStep - kLag));
}

TEST(LiveMixer, TheMixedTrackFollowsTheLongerInputWithBoundedLag) {
  // Input 0 delivers 10 samples a step, input 1 only 9: over many steps the mixed track keeps
  // up with input 0 and never holds more than the lag limit back.
  LiveMixer mixer(50);
  std::size_t mixed = 0;
  for (int step = 0; step < 1000; ++step) {
    mixed += mixer.push(0, Samples(10, 1)).size();
    mixed += mixer.push(1, Samples(9, 1)).size();
    ASSERT_LE(mixer.pending(), 50u);
  }
  mixed += mixer.flush().size();
  EXPECT_EQ(mixed, 10000u);
}

}  // namespace
}  // namespace orvane::backend

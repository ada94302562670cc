#pragma once
// Mixing system audio and microphone into one track.
//
// Samples are added with saturation rather than averaged: in a conversation usually one side
// speaks at a time, and averaging would halve every voice (-6 dB) to make room for a clash that
// rarely happens; a saturating sum keeps each voice at its own level and only clips where both
// are loud at the same instant.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::backend {

std::int16_t mixSample(std::int16_t a, std::int16_t b);

// out[i] = a[i] + b[i], saturated to 16 bits; all three spans have the same length.
void mixSaturating(std::span<const std::int16_t> a, std::span<const std::int16_t> b, std::span<std::int16_t> out);

// Mixes two live inputs whose blocks arrive at their own pace. Samples are aligned by count:
// what one input delivered ahead of the other waits until the other catches up. When an input
// falls more than `maxLagSamples` behind, the mixed track goes on with silence in its place
// instead of drifting ever further. If that input's missing samples turn up later after all
// (delivered late in a burst), as many as were replaced by silence are left out of the mix, so
// the mixed track does not grow longer than the recording.
class LiveMixer {
 public:
  explicit LiveMixer(std::size_t maxLagSamples) : maxLag_(maxLagSamples) {}

  // Adds a block of input 0 or 1; returns the mixed samples now ready (valid until the next call).
  std::span<const std::int16_t> push(int input, std::span<const std::int16_t> samples);
  // At the end: whatever one input delivered beyond the other, over silence.
  std::span<const std::int16_t> flush();

  std::size_t pending() const { return pending_.size(); }
  // Input 0's or 1's part of what the last push or flush returned, sample for sample (silence
  // where it stood in): the track as the mix heard it, on the mix's timeline.
  std::span<const std::int16_t> share(int input) const { return share_[input]; }

 private:
  std::size_t maxLag_;
  std::size_t owed_[2] = {0, 0};       // silence that stood in for each input, not made up yet
  int lead_ = 0;                       // the input the pending samples belong to
  std::vector<std::int16_t> pending_;  // samples of `lead_` the other input has not matched yet
  std::vector<std::int16_t> out_;
  std::vector<std::int16_t> share_[2];
};

}  // namespace orvane::backend

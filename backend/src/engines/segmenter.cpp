#include "engines/segmenter.h"

#include <algorithm>

namespace orvane::backend {

SegmentRules SegmentRules::forMaxSeconds(int seconds) {
  SegmentRules rules;
  rules.maxSamples = static_cast<std::uint64_t>(std::max(seconds, 1)) * 16000;
  // Half the longest: few enough segments that each has context, yet a pause is nearly always found.
  rules.minSamples = rules.maxSamples / 2;
  return rules;
}

std::vector<std::uint64_t> Segmenter::take(std::span<const std::int16_t> samples) {
  std::vector<std::uint64_t> cuts;
  for (std::int16_t s : samples) {
    frameEnergy_ += static_cast<double>(s) * s;
    ++position_;
    if (++frameFill_ == kFrame) endFrame(cuts);
  }
  return cuts;
}

void Segmenter::endFrame(std::vector<std::uint64_t>& cuts) {
  const double meanSquare = frameEnergy_ / static_cast<double>(frameFill_);
  const std::uint64_t frameStart = position_ - frameFill_;
  frameEnergy_ = 0;
  frameFill_ = 0;
  const bool quiet = meanSquare <= rules_.quietLevel * rules_.quietLevel;
  if (quiet && !inQuiet_) quietSince_ = frameStart;
  inQuiet_ = quiet;

  // Inside a long enough pause, half of it on either side of the cut.
  if (quiet && position_ - quietSince_ >= rules_.pauseSamples) {
    const std::uint64_t at = position_ - rules_.pauseSamples / 2;
    if (at - lastCut_ >= rules_.minSamples) {
      cuts.push_back(at);
      cut(at);
      return;
    }
  }
  const std::uint64_t middle = frameStart + kFrame / 2;
  if (frameStart - lastCut_ >= rules_.minSamples && (quietestEnergy_ < 0 || meanSquare <= quietestEnergy_)) {
    quietestEnergy_ = meanSquare;
    quietestAt_ = middle;
  }
  if (position_ - lastCut_ >= rules_.maxSamples) {
    const std::uint64_t at = quietestEnergy_ >= 0 ? quietestAt_ : position_;
    cuts.push_back(at);
    cut(at);
  }
}

void Segmenter::cut(std::uint64_t at) {
  lastCut_ = at;
  quietestEnergy_ = -1;
  // A pause goes on after a cut inside it; it counts afresh from the cut.
  if (inQuiet_) quietSince_ = at;
}

}  // namespace orvane::backend

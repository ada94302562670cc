#pragma once
// Which frames of one track hold a voice, judged against that track's own noise floor, so a
// noisy microphone and a clean system track are each measured on their own terms.
#include <span>
#include <vector>

namespace orvane::backend {

struct VoiceRules {
  double floorPercentile = 0.05; // the track's quiet level: this share of its frames is quieter
  double aboveFloorDb = 10;      // a voiced frame is this much above the floor...
  double minimumDb = -55;        // ...and never quieter than this (a silent track's floor is -120)
};

// The level below which `floorPercentile` of the frames lie.
double noiseFloorDb(std::span<const double> levelsDb, const VoiceRules& rules = {});

// One flag per frame: voiced or not.
std::vector<bool> voicedFrames(std::span<const double> levelsDb, const VoiceRules& rules = {});

}  // namespace orvane::backend

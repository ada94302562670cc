#include "speakers/voice_activity.h"

#include <algorithm>
#include <cmath>

#include "speakers/frame_levels.h"

namespace orvane::backend {

double noiseFloorDb(std::span<const double> levelsDb, const VoiceRules& rules) {
  if (levelsDb.empty()) return kSilenceDb;
  std::vector<double> sorted(levelsDb.begin(), levelsDb.end());
  const auto at = static_cast<std::size_t>(std::clamp(rules.floorPercentile, 0.0, 1.0) * static_cast<double>(sorted.size() - 1));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  return sorted[at];
}

std::vector<bool> voicedFrames(std::span<const double> levelsDb, const VoiceRules& rules) {
  const double threshold = std::max(noiseFloorDb(levelsDb, rules) + rules.aboveFloorDb, rules.minimumDb);
  std::vector<bool> voiced(levelsDb.size());
  for (std::size_t i = 0; i < levelsDb.size(); ++i) voiced[i] = levelsDb[i] > threshold;
  return voiced;
}

}  // namespace orvane::backend

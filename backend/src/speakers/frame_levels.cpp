#include "speakers/frame_levels.h"

#include <algorithm>
#include <cmath>

namespace orvane::backend {
namespace {

template <typename Sample>
std::vector<double> levelsOf(std::span<const Sample> samples, double fullScale) {
  std::vector<double> levels;
  levels.reserve((samples.size() + kLevelFrame - 1) / kLevelFrame);
  for (std::size_t at = 0; at < samples.size(); at += kLevelFrame) {
    const std::size_t end = std::min(samples.size(), at + kLevelFrame);
    double sum = 0;
    for (std::size_t i = at; i < end; ++i) {
      const double x = static_cast<double>(samples[i]) / fullScale;
      sum += x * x;
    }
    const double meanSquare = sum / static_cast<double>(end - at);
    levels.push_back(meanSquare > 0 ? std::max(kSilenceDb, 10 * std::log10(meanSquare)) : kSilenceDb);
  }
  return levels;
}

}  // namespace

std::vector<double> frameLevelsDb(std::span<const float> samples) { return levelsOf(samples, 1.0); }

std::vector<double> frameLevelsDb(std::span<const std::int16_t> samples) { return levelsOf(samples, 32768.0); }

}  // namespace orvane::backend

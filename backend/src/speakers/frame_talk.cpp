#include "speakers/frame_talk.h"

#include <algorithm>
#include <cmath>

#include "speakers/frame_levels.h"

namespace orvane::backend {
namespace {

// Levels raised to the track's floor, so silence between words does not swamp the correlation.
std::vector<double> floored(std::span<const double> levels, std::size_t frames, const VoiceRules& voice) {
  const double floor = noiseFloorDb(levels, voice);
  std::vector<double> out(frames, std::max(floor, kSilenceDb));
  for (std::size_t i = 0; i < levels.size(); ++i) out[i] = std::max(levels[i], floor);
  return out;
}

// Pearson correlation of mic[t-w..t+w] with system[t-lag-w..t-lag+w], over the frames both have.
double correlation(const std::vector<double>& mic, const std::vector<double>& system, std::ptrdiff_t t,
                   std::ptrdiff_t lag, std::ptrdiff_t w) {
  const auto n = static_cast<std::ptrdiff_t>(mic.size());
  double sm = 0, ss = 0, smm = 0, sss = 0, sms = 0;
  int count = 0;
  for (std::ptrdiff_t i = t - w; i <= t + w; ++i) {
    const std::ptrdiff_t j = i - lag;
    if (i < 0 || i >= n || j < 0 || j >= n) continue;
    sm += mic[i], ss += system[j], smm += mic[i] * mic[i], sss += system[j] * system[j], sms += mic[i] * system[j];
    ++count;
  }
  if (count < 3) return 0;
  const double vm = smm - sm * sm / count, vs = sss - ss * ss / count;
  if (vm <= 1e-9 || vs <= 1e-9) return 0;
  return (sms - sm * ss / count) / std::sqrt(vm * vs);
}

}  // namespace

std::vector<FrameTalk> frameTalk(std::span<const double> micDb, std::span<const double> systemDb,
                                 const VoiceRules& voice, const EchoRules& echo) {
  const std::size_t frames = std::max(micDb.size(), systemDb.size());
  const auto mic = floored(micDb, frames, voice), system = floored(systemDb, frames, voice);
  const auto micVoiced = voicedFrames(mic, voice), systemVoiced = voicedFrames(system, voice);
  std::vector<FrameTalk> talk(frames, FrameTalk::Nobody);
  for (std::size_t t = 0; t < frames; ++t) {
    if (!micVoiced[t]) {
      talk[t] = systemVoiced[t] ? FrameTalk::Patient : FrameTalk::Nobody;
      continue;
    }
    // The mic is voiced: the clinician, or the patient's voice leaking in from a recent system frame.
    bool leak = false;
    for (int lag = 0; lag <= echo.maxLagFrames && !leak && static_cast<std::size_t>(lag) <= t; ++lag) {
      const std::size_t source = t - static_cast<std::size_t>(lag);
      if (!systemVoiced[source] || mic[t] > system[source] - echo.leakMarginDb) continue;
      leak = correlation(mic, system, static_cast<std::ptrdiff_t>(t), lag, echo.windowFrames) >= echo.minCorrelation;
    }
    if (leak) talk[t] = FrameTalk::Patient;
    else talk[t] = systemVoiced[t] ? FrameTalk::Both : FrameTalk::Clinician;
  }
  return talk;
}

}  // namespace orvane::backend

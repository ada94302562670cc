#include "speakers/live_levels.h"

#include <algorithm>

#include "speakers/frame_levels.h"
#include "speakers/voice_activity.h"

namespace orvane::backend {

void LiveLevels::Track::add(std::span<const std::int16_t> samples, std::size_t count) {
  if (samples.empty()) partial.resize(partial.size() + count, 0);
  else partial.insert(partial.end(), samples.begin(), samples.end());
  const std::size_t whole = partial.size() / kLevelFrame * kLevelFrame;
  const auto levels = frameLevelsDb(std::span<const std::int16_t>(partial).first(whole));
  levelsDb.insert(levelsDb.end(), levels.begin(), levels.end());
  partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
}

void LiveLevels::add(std::span<const std::int16_t> mic, std::span<const std::int16_t> system) {
  const std::size_t count = std::max(mic.size(), system.size());
  std::lock_guard<std::mutex> guard(lock_);
  mic_.add(mic, count);
  system_.add(system, count);
}

std::vector<SpeakerSegment> LiveLevels::attribute(TimeSpan segment, const TurnRules& rules) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto parts = attributeLevels(mic_.levelsDb, system_.levelsDb, std::span<const TimeSpan>(&segment, 1), rules);
  // With no voice anywhere yet the rules may misjudge the inputs (a very quiet microphone): then
  // silence is not certain, and the engine hears the stretch.
  const auto anyVoice = [&](const std::vector<double>& levels) {
    const auto voiced = voicedFrames(levels, rules.voice);
    return std::find(voiced.begin(), voiced.end(), true) != voiced.end();
  };
  if (parts.size() == 1 && parts.front().silent && !anyVoice(mic_.levelsDb) && !anyVoice(system_.levelsDb))
    parts.front().silent = false;
  return parts;
}

}  // namespace orvane::backend

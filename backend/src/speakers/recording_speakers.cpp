#include "speakers/recording_speakers.h"

#include <cstdint>
#include <string>

#include "audio/wav_reader.h"
#include "speakers/frame_levels.h"

namespace orvane::backend {

Result<std::vector<double>> fileLevelsDb(const std::filesystem::path& wav) {
  constexpr std::size_t kPiece = kLevelFrame * 50;  // a second: whole frames, so none straddles two reads
  WavReader reader;
  std::string error;
  if (!reader.open(wav, 16000, error)) return Failure{error};
  std::vector<double> levels;
  std::vector<std::int16_t> samples;
  while (reader.read(kPiece, samples, error) && !samples.empty()) {
    const auto piece = frameLevelsDb(std::span<const std::int16_t>(samples));
    levels.insert(levels.end(), piece.begin(), piece.end());
  }
  if (!error.empty()) return Failure{error};
  return levels;
}

Result<std::vector<SpeakerSegment>> attributeRecordingSpeakers(const std::filesystem::path& micWav,
                                                               const std::filesystem::path& systemWav,
                                                               std::span<const TimeSpan> segments, const TurnRules& rules) {
  auto mic = fileLevelsDb(micWav);
  if (!mic) return mic.failure();
  auto system = fileLevelsDb(systemWav);
  if (!system) return system.failure();
  return attributeLevels(mic.value(), system.value(), segments, rules);
}

}  // namespace orvane::backend

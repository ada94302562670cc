#include "session/room_voices.h"

#include <algorithm>

#include "engines/sherpa_diarizer.h"
#include "speakers/recording_speakers.h"
#include "speakers/voice_activity.h"

namespace orvane::backend {
namespace {

bool holdsVoice(const std::filesystem::path& wav) {
  std::error_code ec;
  if (wav.empty() || !std::filesystem::exists(wav, ec)) return false;
  const auto levels = fileLevelsDb(wav);
  if (!levels) return false;
  const auto voiced = voicedFrames(levels.value());
  return std::find(voiced.begin(), voiced.end(), true) != voiced.end();
}

}  // namespace

bool madeInTheRoom(AudioSource source, const RecordingFiles& files) {
  if (source == AudioSource::System) return false;
  if (source == AudioSource::SystemAndMic && holdsVoice(files.system)) return false;
  return holdsVoice(files.mic);
}

RoomVoices findRoomVoices(AudioSource source, const RecordingFiles& files, const DiarizationSettings& settings,
                          ModelCheck check) {
  RoomVoices voices;
  voices.inTheRoom = madeInTheRoom(source, files);
  if (!voices.inTheRoom) return voices;
  if (voices.off = diarizationModelProblem(settings); !voices.off.empty()) return voices;
  // At about 1.5 s a minute of audio; a stuck process is ended well before the user gives up.
  check.timeout = std::chrono::seconds(120 + static_cast<long>(files.durationSeconds));
  auto found = diarizeInFreshProcess(check, settings, files.mic);
  if (found) voices.turns = std::move(found.value());
  else voices.failed = found.error();
  return voices;
}

}  // namespace orvane::backend

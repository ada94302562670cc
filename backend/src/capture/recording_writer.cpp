#include "capture/recording_writer.h"

#include "capture/device_description.h"

namespace orvane::backend {

using Samples = std::span<const std::int16_t>;

bool RecordingWriter::open(AudioSource source, const std::filesystem::path& folder, MixedSamplesFn onMixed,
                           std::string& error) {
  onMixed_ = std::move(onMixed);
  files_ = {folder / "mixed.wav", folder / "system.wav", folder / "mic.wav", 0};
  both_ = recordsSystem(source) && recordsMic(source);
  return mixed_.open(files_.mixed, error) && tracks_[kSystem].open(files_.system, error) &&
         tracks_[kMic].open(files_.mic, error);
}

void RecordingWriter::take(int input, std::span<const std::int16_t> block) {
  if (!failure_.empty()) return;
  std::string error;
  if (!tracks_[input].append(block, error)) return fail("Recording ended early: " + error);
  if (!both_) return writeMixed({block, input == kSystem ? block : Samples{}, input == kMic ? block : Samples{}});
  const Samples mixed = mixer_.push(input, block);
  writeMixed({mixed, mixer_.share(kSystem), mixer_.share(kMic)});
}

void RecordingWriter::writeMixed(const MixedBlock& block) {
  std::string error;
  if (block.mixed.empty()) return;
  if (!mixed_.append(block.mixed, error)) return fail("Recording ended early: " + error);
  if (onMixed_) onMixed_(block);
}

void RecordingWriter::fail(const std::string& text) {
  if (failure_.empty()) failure_ = text;
}

bool RecordingWriter::close(RecordingFiles& files, std::string& error) {
  if (both_ && failure_.empty()) {
    const Samples mixed = mixer_.flush();
    writeMixed({mixed, mixer_.share(kSystem), mixer_.share(kMic)});
  }
  std::string closeError;
  for (WavWriter* file : {&mixed_, &tracks_[kSystem], &tracks_[kMic]}) {
    std::string e;
    if (!file->close(e) && closeError.empty()) closeError = e;
  }
  files = files_;
  files.durationSeconds = static_cast<double>(mixed_.samples()) / kCaptureSampleRate;
  error = !failure_.empty() ? failure_ : closeError;
  return error.empty();
}

void RecordingWriter::abandon() {
  std::string ignored;
  for (WavWriter* file : {&mixed_, &tracks_[kSystem], &tracks_[kMic]}) file->close(ignored);
}

}  // namespace orvane::backend

#pragma once
// The three files of one recording (mixed.wav, system.wav, mic.wav) written as the two inputs'
// blocks arrive, whatever records them (PulseAudio, WASAPI). Calls must not overlap.
#include <filesystem>
#include <span>
#include <string>

#include "capture/capture.h"
#include "capture/mixer.h"
#include "capture/wav_writer.h"

namespace orvane::backend {

class RecordingWriter {
 public:
  static constexpr int kSystem = 0, kMic = 1;

  // Creates the three files in `folder`; with one input, the mixed track is that input alone.
  // `onMixed` receives each stretch of the mix once it is written, with the inputs' parts of it.
  bool open(AudioSource source, const std::filesystem::path& folder, MixedSamplesFn onMixed, std::string& error);
  // A block of one input, written to its own file and into the mix. After a failure nothing more
  // is written.
  void take(int input, std::span<const std::int16_t> block);
  // The first failure ends the writing of every file, so the three stay in step.
  void fail(const std::string& text);
  const std::string& failure() const { return failure_; }
  // Writes the rest of the mix and closes the files; false with the first failure or close error.
  bool close(RecordingFiles& files, std::string& error);
  // Closes whatever a failed start left open.
  void abandon();

 private:
  void writeMixed(const MixedBlock& block);

  WavWriter mixed_, tracks_[2];
  LiveMixer mixer_{kCaptureSampleRate / 2};  // an input falling half a second behind is silence
  RecordingFiles files_;
  MixedSamplesFn onMixed_;
  bool both_ = false;
  std::string failure_;
};

}  // namespace orvane::backend

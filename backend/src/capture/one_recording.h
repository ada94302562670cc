#pragma once
// What every platform's capture does around its recordings: one at a time, stopped when the
// capture goes away. `Recording` has start(source, folder, onMixed, error), leaving nothing open when it
// fails, and stop(files, error).
#include <memory>

#include "capture/capture.h"

namespace orvane::backend {

template <typename Recording>
class OneRecordingAtATime : public Capture {
 public:
  ~OneRecordingAtATime() override {
    if (recording_) {
      RecordingFiles files;
      std::string ignored;
      recording_->stop(files, ignored);
    }
  }

  bool start(AudioSource source, const std::filesystem::path& folder, std::string& error,
             MixedSamplesFn onMixed) override {
    if (recording_) {
      error = "A recording is already running.";
      return false;
    }
    auto recording = std::make_unique<Recording>();
    if (!recording->start(source, folder, std::move(onMixed), error)) return false;
    recording_ = std::move(recording);
    return true;
  }

  bool stop(RecordingFiles& files, std::string& error) override {
    if (!recording_) {
      error = "Not recording.";
      return false;
    }
    const bool ok = recording_->stop(files, error);
    recording_.reset();
    return ok;
  }

  bool recording() const override { return recording_ != nullptr; }

 private:
  std::unique_ptr<Recording> recording_;
};

}  // namespace orvane::backend

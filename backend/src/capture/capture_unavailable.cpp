#include "capture/capture_unavailable.h"

namespace orvane::backend {
namespace {

constexpr const char* kNotAvailable = "Audio capture is not available on this platform yet.";

class UnavailableCapture : public Capture {
 public:
  std::string engineName() const override { return "none"; }
  bool nativeCapture() const override { return false; }
  bool describeDevices(AudioSource, std::string&, std::string& error) override {
    error = kNotAvailable;
    return false;
  }
  std::string remedy() const override { return {}; }
  bool start(AudioSource, const std::filesystem::path&, std::string& error, MixedSamplesFn) override {
    error = kNotAvailable;
    return false;
  }
  bool stop(RecordingFiles&, std::string& error) override {
    error = "Not recording.";
    return false;
  }
  bool recording() const override { return false; }
};

}  // namespace

std::unique_ptr<Capture> makeUnavailableCapture() { return std::make_unique<UnavailableCapture>(); }

}  // namespace orvane::backend

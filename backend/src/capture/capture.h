#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::backend {

enum class AudioSource { SystemAndMic, System, Microphone };  // "system+mic", "system", "microphone"

struct RecordingFiles {
  std::filesystem::path mixed, system, mic;
  double durationSeconds = 0;
};

// A stretch of the mixed track just written, with each input's part of it sample for sample (on
// the mix's timeline, silence where an input fell behind). An input not recorded is empty.
struct MixedBlock {
  std::span<const std::int16_t> mixed, system, mic;
};

// Receives each stretch of the mix, on the capture's own thread; it must return at once.
using MixedSamplesFn = std::function<void(const MixedBlock&)>;

// What records audio on this platform. One recording at a time; calls come from one thread.
class Capture {
 public:
  virtual ~Capture() = default;
  virtual std::string engineName() const = 0;   // one word, shown beside the source: "PulseAudio"
  virtual bool nativeCapture() const = 0;       // true when recording through the platform's audio server
  // A one-line description of what will be recorded (for audio_source_info), or an error text when
  // the audio server cannot be reached.
  virtual bool describeDevices(AudioSource source, std::string& text, std::string& error) = 0;
  // What the user can do when the devices cannot be described, as a sentence; empty when nothing helps.
  virtual std::string remedy() const = 0;
  // Starts recording into three WAV files (mixed, system, mic) inside `folder` (which exists).
  virtual bool start(AudioSource source, const std::filesystem::path& folder, std::string& error,
                     MixedSamplesFn onMixed = {}) = 0;
  // Stops and finalises the files. On failure the files written so far stay.
  virtual bool stop(RecordingFiles& files, std::string& error) = 0;
  virtual bool recording() const = 0;
};

// The platform's capture (PulseAudio on Linux).
std::unique_ptr<Capture> makePlatformCapture();

}  // namespace orvane::backend

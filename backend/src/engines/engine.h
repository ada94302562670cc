#pragma once
// A speech-to-text engine: turns a WAV file into text. Engines are immutable once made, so a
// transcription on the worker thread and a reload on the request thread can share one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/settings.h"
#include "models/model_fetch.h"
#include "speakers/attribute_speakers.h"

namespace orvane::backend {

// Called with the engine's own progress (0..100), or with -1 now and then when there is no news;
// returning false abandons the transcription.
using ProgressFn = std::function<bool(int percent)>;

// A stretch of a recording transcribed on its own: its time (seconds from the start), who spoke
// and the engine's text.
struct TimedText {
  double startSeconds = 0, endSeconds = 0;
  Speaker speaker = Speaker::Unknown;
  std::string text;
};

struct TextOrError {
  std::string text;
  std::string error;
  // With an error: `text` still holds what was transcribed (the other segments' text) and is
  // worth giving the user along with the error.
  bool partial = false;
  // Transcribed by segments: each stretch's text, in order (those without text left out).
  std::vector<TimedText> segments{};
  bool ok() const { return error.empty(); }
};

// One recording transcribed while it is made. The capture hands over the mixed track as it is
// written; the transcript is finished from the recording's file after Stop. What the engine does
// not manage to take in time is read back from that file, so nothing is lost either way.
// Called at most once, on the transcription's own thread (never the capture's), when it falls
// behind the recording and leaves the rest for after Stop.
using FellBehindFn = std::function<void()>;

// A segment (or a speaker's part of one) transcribed while recording. Called on the
// transcription's own thread.
using SegmentDoneFn = std::function<void(const TimedText& segment)>;

// Who spoke in a stretch of the recording once it is recorded: parts covering it, split where the
// speaker changes (attribute_speakers.h). Called on the transcription's own thread.
using SpeakersFn = std::function<std::vector<SpeakerSegment>(TimeSpan stretch)>;

class LiveTranscription {
 public:
  virtual ~LiveTranscription() = default;
  // Samples just appended to the mixed file, on the capture's thread: returns at once.
  virtual void feed(std::span<const std::int16_t> samples) = 0;
  // False once the engine fell behind and stopped taking audio while recording; the rest is
  // then transcribed from the file after Stop.
  virtual bool keepingUp() const = 0;
  // After the recording has stopped: the whole recording's text, `progress` counting what is left.
  virtual TextOrError finish(const std::filesystem::path& wav, const ProgressFn& progress) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // What the user configured, in a few words ("the program whisper-cli").
  virtual std::string description() const = 0;
  // The engine's name as the page shows it ("PocketSphinx", "Whisper (whisper-cli)").
  virtual std::string name() const = 0;
  // The name for the model size chosen on the page ("Whisper (base)").
  virtual std::string nameFor(const std::string& /*modelSize*/) const { return name(); }
  // Whether the model size chosen on the page changes what transcribes.
  virtual bool usesModelSizes() const { return false; }
  // What the user should know about this engine once it is ready (an info message), or empty.
  virtual std::string notice() const { return {}; }
  // What must be fetched before `prepare` can succeed for this size; none when nothing is.
  virtual std::optional<models::ModelRequest> download(const std::string& /*modelSize*/) const { return std::nullopt; }
  // Checks that the engine can work with the model of this size: empty, or why it cannot.
  virtual std::string prepare(const std::string& modelSize) const = 0;
  virtual TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize,
                                 const std::string& language, const ProgressFn& progress) const = 0;
  // A transcription that starts with the recording, for engines that can; null when this one
  // cannot (then the finished file is transcribed after Stop).
  // How to transcribe by segments while recording, for an engine that takes only whole files;
  // null when it does not.
  virtual const SegmentSettings* segments() const { return nullptr; }
  virtual std::unique_ptr<LiveTranscription> startLive(const std::string& /*modelSize*/, const std::string& /*language*/,
                                                       FellBehindFn /*fellBehind*/) const {
    return nullptr;
  }
};

// The engine the settings choose; none when transcription is not configured.
std::shared_ptr<const Engine> makeEngine(const Settings& settings);

}  // namespace orvane::backend

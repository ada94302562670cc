#pragma once
// A speech-to-text engine: turns a WAV file into text. Engines are immutable once made, so a
// transcription on the worker thread and a reload on the request thread can share one.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "config/settings.h"

namespace orvane::backend {

// Called with the engine's own progress (0..100), or with -1 now and then when there is no news;
// returning false abandons the transcription.
using ProgressFn = std::function<bool(int percent)>;

struct TextOrError {
  std::string text;
  std::string error;
  bool ok() const { return error.empty(); }
};

class Engine {
 public:
  virtual ~Engine() = default;
  // What the user configured, in a few words ("the program whisper-cli").
  virtual std::string description() const = 0;
  // The engine's name as the page shows it ("PocketSphinx", "Whisper (whisper-cli)").
  virtual std::string name() const = 0;
  // Whether the model size chosen on the page changes what transcribes.
  virtual bool usesModelSizes() const { return false; }
  // What the user should know about this engine once it is ready (an info message), or empty.
  virtual std::string notice() const { return {}; }
  // Checks that the engine can work with the model of this size: empty, or why it cannot.
  virtual std::string prepare(const std::string& modelSize) const = 0;
  virtual TextOrError transcribe(const std::filesystem::path& wav, const std::string& modelSize,
                                 const std::string& language, const ProgressFn& progress) const = 0;
};

// The engine the settings choose; none when transcription is not configured.
std::shared_ptr<const Engine> makeEngine(const Settings& settings);

}  // namespace orvane::backend

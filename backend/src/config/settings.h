#pragma once
// The backend's settings: a JSON file and environment variables, the environment winning.
// Parsing is pure; only loadSettings touches the file system.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::backend {

enum class EngineKind { None, Command, Http, PocketSphinx, Whisper };

// Model sizes the page offers, smallest first.
inline constexpr std::string_view kModelSizes[] = {"tiny", "base", "small", "medium", "large"};
bool isModelSize(std::string_view name);

// Transcribing by segments while recording, for the engines that take whole files.
struct SegmentSettings {
  int maxSeconds = 30;       // the longest segment; 0 transcribes only after Stop
  int atOnce = 1;            // segments with the engine at the same time (1 or 2)
  int backlogSeconds = 120;  // audio waiting for the engine before the rest is left for after Stop
};

struct CommandSettings {
  std::string program;                        // absolute, or a name looked up on PATH
  std::vector<std::string> args;              // templates: {model} {language} {audio} {output_base}
  std::map<std::string, std::string> models;  // size → what {model} becomes (default: the size)
  std::string output = "stdout";              // "stdout", or a template naming the text file
  int timeoutSeconds = 1800;
  SegmentSettings segments;                   // one at a time: the program uses the same CPU as the capture
};

struct HttpSettings {
  std::string baseUrl;                        // e.g. "https://api.openai.com" or "http://127.0.0.1:8000"
  std::string apiKey;                         // secret: never logged, never shown
  std::map<std::string, std::string> models;  // size → the service's model name
  int timeoutSeconds = 1800;
  SegmentSettings segments{30, 2, 120};       // two at a time: the service's machine does the work
};

struct PocketSphinxSettings {
  std::filesystem::path modelDir;             // holds en-us/, en-us.lm.bin, cmudict-en-us.dict
  // How far decoding while recording may fall behind before it leaves the rest for after Stop;
  // 0 decodes only after Stop.
  int liveBacklogSeconds = 60;
  // Why it transcribes instead of Whisper and how to get a Whisper model; empty when it was named.
  std::string insteadOfWhisper;
};

// Where Whisper models are fetched from: a Hugging Face-style hub.
inline constexpr const char* kDefaultHubUrl = "https://huggingface.co";

// The hub repository of a Whisper model, {size} standing for its name ("base.en"): a clinic may
// name a mirror's.
inline constexpr const char* kDefaultWhisperRepo = "csukuangfj/sherpa-onnx-whisper-{size}";

struct WhisperSettings {
  std::filesystem::path modelDir;             // see config/whisper_model.h for the layout
  // A folder the user named is used as it is: nothing is downloaded (clinics without internet).
  bool modelDirNamed = false;
  std::string hubUrl = kDefaultHubUrl;
  std::string hubRepo = kDefaultWhisperRepo;
  int threads = 2;
  // Whisper takes at most 30 seconds at once, so segments stay shorter; one at a time, as the
  // model uses the same CPU as the capture.
  SegmentSettings segments{28, 1, 120};
};

// Whether a missing Whisper model is downloaded: not into a folder the user named, nor with an
// empty hub address (clinics that must never reach out).
bool whisperFetches(const WhisperSettings& whisper);

// Who spoke in a recording made in the room (one microphone, two voices): sherpa-onnx's offline
// speaker diarization with a pyannote segmentation model and a speaker embedding model in its
// wespeaker or 3D-Speaker layout. By default the files backend/models/diarization-models.sh makes,
// in <app data>/models/diarization; a clinic with a trained embedding network names it here.
struct DiarizationSettings {
  std::filesystem::path segmentationModel, embeddingModel;
  int speakers = 0;  // how many voices to find; 0 decides from the audio (one or more)
  // With `speakers` 0: the cosine distance below which two stretches are one voice. Tuned for the
  // project's statistics embedding on speech outside the consultation set (bench/backend/
  // diarization_bench.cpp, VoiceThreshold); a trained network may want its own.
  float threshold = 0.5f;
  int threads = 1;
};

// <app data>/models/diarization when it holds both models, else <program folder>/models/diarization
// when the bundle brought them, else <app data>/models/diarization (empty without a data folder).
std::filesystem::path defaultDiarizationModelDir();

struct Settings {
  EngineKind engine = EngineKind::None;
  bool engineNamed = false;                   // "engine" or ORVANE_STT_ENGINE was given
  CommandSettings command;
  HttpSettings http;
  PocketSphinxSettings pocketsphinx;
  WhisperSettings whisper;
  DiarizationSettings diarization;
  std::string termsFile;  // another terminology table; empty: the shipped one
};

struct SettingsResult {
  Settings settings;
  std::vector<std::string> problems;  // each a sentence for the user; settings with problems are ignored
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup processEnvironment();

// `fileText` is the configuration file's content, or none when there is no file; `fileName`
// names it in problems.
SettingsResult parseSettings(const std::optional<std::string>& fileText, const std::string& fileName,
                             const EnvLookup& env);

// ORVANE_BACKEND_CONFIG, else backend.json in the application data folder; empty when neither
// can be worked out.
std::filesystem::path settingsPath(const EnvLookup& env);

// Reads the file at `path` (a missing file is no problem) and parses it with the environment.
// With no engine named or set up, Whisper is chosen when a model of any size is there or it may
// fetch one, else the built-in PocketSphinx when its model files are present.
SettingsResult loadSettings(const std::filesystem::path& path, const EnvLookup& env);

// The model name an engine uses for a size: the size's own mapping, else the fallback.
std::string modelFor(const std::map<std::string, std::string>& models, const std::string& size,
                     const std::string& fallback);

}  // namespace orvane::backend

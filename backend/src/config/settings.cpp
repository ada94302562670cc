#include "config/settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/pocketsphinx_model.h"
#include "config/whisper_model.h"
#include "paths/paths.h"
#include "platform/environment.h"

namespace orvane::backend {
namespace {
using nlohmann::json;

// Defaults for whisper.cpp's command-line program: text on stdout, progress on stderr.
const std::vector<std::string> kDefaultCommandArgs = {"-m", "{model}", "-l", "{language}", "-nt", "-pp", "-f", "{audio}"};
constexpr const char* kDefaultKeyVariable = "ORVANE_STT_API_KEY";

struct Reader {
  const json& object;
  std::string where;
  std::vector<std::string>& problems;

  void complain(const std::string& key, const std::string& what) {
    problems.push_back("The setting \"" + where + key + "\" " + what + "; it was ignored.");
  }
  void text(const char* key, std::string& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (it->is_string()) into = it->get<std::string>();
    else complain(key, "must be a text");
  }
  void seconds(const char* key, int& into, int least = 1) {
    whole(key, into, least, 7 * 24 * 3600,
          least > 0 ? "must be a whole number of seconds above 0" : "must be a whole number of seconds");
  }
  void whole(const char* key, int& into, int least, int most, const std::string& what) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (it->is_number_integer() && it->get<long long>() >= least && it->get<long long>() <= most)
      into = static_cast<int>(it->get<long long>());
    else complain(key, what);
  }
  void number(const char* key, double& into, double least, double most, const std::string& what) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (it->is_number() && it->get<double>() >= least && it->get<double>() <= most) into = it->get<double>();
    else complain(key, what);
  }
  void texts(const char* key, std::vector<std::string>& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (it->is_array() && std::all_of(it->begin(), it->end(), [](const json& v) { return v.is_string(); }))
      into = it->get<std::vector<std::string>>();
    else complain(key, "must be a list of texts");
  }
  void models(const char* key, std::map<std::string, std::string>& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_object()) return complain(key, "must be an object from model size to model name");
    for (const auto& [size, name] : it->items()) {
      if (!isModelSize(size)) complain(std::string(key) + "." + size, "is not one of tiny, base, small, medium, large");
      else if (!name.is_string()) complain(std::string(key) + "." + size, "must be a text");
      else into[size] = name.get<std::string>();
    }
  }
  std::optional<Reader> child(const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) {
      complain(key, "must be an object");
      return std::nullopt;
    }
    return Reader{*it, where + key + ".", problems};
  }
};

std::optional<EngineKind> engineKindOf(const std::string& name) {
  if (name == "none" || name.empty()) return EngineKind::None;
  if (name == "command") return EngineKind::Command;
  if (name == "http") return EngineKind::Http;
  if (name == "pocketsphinx") return EngineKind::PocketSphinx;
  if (name == "whisper") return EngineKind::Whisper;
  return std::nullopt;
}

// The given values (not -1) of the segment settings, for both engines that transcribe by segments.
void setSegments(Settings& s, const SegmentSettings& given) {
  for (SegmentSettings* into : {&s.command.segments, &s.http.segments, &s.whisper.segments}) {
    if (given.maxSeconds >= 0) into->maxSeconds = given.maxSeconds;
    if (given.atOnce >= 0) into->atOnce = given.atOnce;
    if (given.backlogSeconds >= 0) into->backlogSeconds = given.backlogSeconds;
  }
}

}  // namespace

bool isModelSize(std::string_view name) {
  return std::find(std::begin(kModelSizes), std::end(kModelSizes), name) != std::end(kModelSizes);
}

EnvLookup processEnvironment() {
  return [](const std::string& name) { return environmentVariable(name); };
}

SettingsResult parseSettings(const std::optional<std::string>& fileText, const std::string& fileName,
                             const EnvLookup& env) {
  SettingsResult result;
  Settings& s = result.settings;
  auto& problems = result.problems;
  std::string engineName;
  std::string keyVariable = kDefaultKeyVariable;
  std::string pocketsphinxDir = defaultPocketSphinxModelDir().string();
  std::string whisperDir = defaultWhisperModelDir().string();
  const std::filesystem::path diarizationDir = defaultDiarizationModelDir();
  std::string segmentationModel = diarizationDir.empty() ? "" : (diarizationDir / "segmentation.onnx").string();
  std::string embeddingModel = diarizationDir.empty() ? "" : (diarizationDir / "embedding.onnx").string();

  if (fileText) {
    json root = json::parse(*fileText, nullptr, false);
    if (root.is_discarded()) {
      // The parser's own text quotes the file, which may hold a key; say only where it broke.
      problems.push_back("The backend configuration " + fileName + " is not valid JSON; its settings were ignored.");
    } else if (!root.is_object()) {
      problems.push_back("The backend configuration " + fileName + " must hold a JSON object; its settings were ignored.");
    } else {
      Reader top{root, "", problems};
      top.text("engine", engineName);
      top.text("terms_file", s.termsFile);
      if (auto command = top.child("command")) {
        command->text("program", s.command.program);
        command->texts("args", s.command.args);
        command->models("models", s.command.models);
        command->text("output", s.command.output);
        command->seconds("timeout_seconds", s.command.timeoutSeconds);
      }
      if (auto http = top.child("http")) {
        http->text("base_url", s.http.baseUrl);
        http->text("api_key", s.http.apiKey);
        http->text("api_key_env", keyVariable);
        http->models("models", s.http.models);
        http->seconds("timeout_seconds", s.http.timeoutSeconds);
      }
      if (auto segments = top.child("segments")) {
        // One setting for both engines, each keeping its own default for what is not given.
        SegmentSettings given{-1, -1, -1};
        segments->seconds("max_seconds", given.maxSeconds, 0);
        segments->whole("at_once", given.atOnce, 1, 2, "must be 1 or 2");
        segments->seconds("backlog_seconds", given.backlogSeconds);
        setSegments(s, given);
      }
      if (auto sphinx = top.child("pocketsphinx")) {
        sphinx->text("model_dir", pocketsphinxDir);
        sphinx->seconds("live_backlog_seconds", s.pocketsphinx.liveBacklogSeconds, 0);
      }
      if (auto whisper = top.child("whisper")) {
        whisper->text("model_dir", whisperDir);
        whisper->text("hub_url", s.whisper.hubUrl);
        whisper->text("hub_repo", s.whisper.hubRepo);
        whisper->whole("threads", s.whisper.threads, 1, 64, "must be from 1 to 64");
      }
      if (auto diarization = top.child("diarization")) {
        diarization->text("segmentation_model", segmentationModel);
        diarization->text("embedding_model", embeddingModel);
        diarization->whole("speakers", s.diarization.speakers, 0, 8, "must be from 0 (decided from the audio) to 8");
        double threshold = s.diarization.threshold;
        diarization->number("threshold", threshold, 0.01, 2.0, "must be from 0.01 to 2");
        s.diarization.threshold = static_cast<float>(threshold);
        diarization->whole("threads", s.diarization.threads, 1, 64, "must be from 1 to 64");
      }
    }
  }

  auto fromEnv = [&](const char* name, std::string& into) {
    if (auto v = env(name); v && !v->empty()) into = *v;
  };
  fromEnv("ORVANE_STT_ENGINE", engineName);
  fromEnv("ORVANE_STT_PROGRAM", s.command.program);
  fromEnv("ORVANE_STT_OUTPUT", s.command.output);
  fromEnv("ORVANE_STT_BASE_URL", s.http.baseUrl);
  fromEnv("ORVANE_TERMS_FILE", s.termsFile);
  // Set but empty, it turns downloading off, as an empty "hub_url" does.
  if (auto hub = env("ORVANE_WHISPER_HUB_URL")) s.whisper.hubUrl = *hub;
  fromEnv("ORVANE_WHISPER_HUB_REPO", s.whisper.hubRepo);
  fromEnv("ORVANE_POCKETSPHINX_MODEL_DIR", pocketsphinxDir);
  s.pocketsphinx.modelDir = pathFromUtf8(pocketsphinxDir);
  fromEnv("ORVANE_WHISPER_MODEL_DIR", whisperDir);
  s.whisper.modelDirNamed = whisperDir != defaultWhisperModelDir().string();
  s.whisper.modelDir = pathFromUtf8(whisperDir);
  fromEnv("ORVANE_DIARIZATION_SEGMENTATION_MODEL", segmentationModel);
  fromEnv("ORVANE_DIARIZATION_EMBEDDING_MODEL", embeddingModel);
  s.diarization.segmentationModel = pathFromUtf8(segmentationModel);
  s.diarization.embeddingModel = pathFromUtf8(embeddingModel);
  if (auto args = env("ORVANE_STT_ARGS"); args && !args->empty()) {
    json list = json::parse(*args, nullptr, false);
    if (list.is_array() && std::all_of(list.begin(), list.end(), [](const json& v) { return v.is_string(); })) {
      s.command.args = list.get<std::vector<std::string>>();
    } else {
      problems.push_back("The environment variable ORVANE_STT_ARGS must be a JSON list of texts; it was ignored.");
    }
  }
  if (auto model = env("ORVANE_STT_MODEL"); model && !model->empty()) {
    for (auto size : kModelSizes) {
      s.command.models[std::string(size)] = *model;
      s.http.models[std::string(size)] = *model;
    }
  }
  // A whole number from the environment, from `least` to `most`.
  auto wholeFromEnv = [&](const char* name, int least, int most, const std::string& what, auto set) {
    auto value = env(name);
    if (!value || value->empty()) return;
    char* end = nullptr;
    const long n = std::strtol(value->c_str(), &end, 10);
    if (end && *end == '\0' && n >= least && n <= most) return set(static_cast<int>(n));
    problems.push_back(std::string("The environment variable ") + name + " " + what + "; it was ignored.");
  };
  auto secondsFromEnv = [&](const char* name, int least, auto set) {
    wholeFromEnv(name, least, 7 * 24 * 3600,
                 std::string("must be a whole number of seconds") + (least > 0 ? " above 0" : ""), set);
  };
  secondsFromEnv("ORVANE_STT_TIMEOUT_SECONDS", 1, [&](int n) { s.command.timeoutSeconds = s.http.timeoutSeconds = n; });
  secondsFromEnv("ORVANE_STT_SEGMENT_SECONDS", 0, [&](int n) { setSegments(s, {n, -1, -1}); });
  wholeFromEnv("ORVANE_STT_SEGMENTS_AT_ONCE", 1, 2, "must be 1 or 2", [&](int n) { setSegments(s, {-1, n, -1}); });
  secondsFromEnv("ORVANE_STT_SEGMENT_BACKLOG_SECONDS", 1, [&](int n) { setSegments(s, {-1, -1, n}); });
  secondsFromEnv("ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", 0, [&](int n) { s.pocketsphinx.liveBacklogSeconds = n; });
  if (auto key = env(keyVariable); key && !key->empty()) s.http.apiKey = *key;
  else if (s.http.apiKey.empty()) fromEnv("OPENAI_API_KEY", s.http.apiKey);

  if (s.command.args.empty()) s.command.args = kDefaultCommandArgs;

  if (engineName.empty()) {
    // Without a named engine, whichever one has its essential setting is meant.
    if (!s.http.baseUrl.empty()) s.engine = EngineKind::Http;
    else if (!s.command.program.empty()) s.engine = EngineKind::Command;
  } else if (auto kind = engineKindOf(engineName)) {
    s.engine = *kind;
    s.engineNamed = true;
  } else {
    s.engineNamed = true;
    problems.push_back("The engine \"" + engineName.substr(0, 40) +
                       "\" is unknown (use \"whisper\", \"command\", \"http\", \"pocketsphinx\" or \"none\"); transcription stays off.");
  }
  return result;
}

std::filesystem::path defaultDiarizationModelDir() {
  auto data = platform::appDataDir();
  const std::filesystem::path own = data.ok() ? data.value() / "models" / "diarization" : std::filesystem::path();
  // Models the user put into the data folder come first; else the ones the bundle carries beside
  // the program, so an installed backend labels voices without a separate download.
  auto holdsModels = [](const std::filesystem::path& dir) {
    std::error_code ec;
    return !dir.empty() && std::filesystem::is_regular_file(dir / "segmentation.onnx", ec) &&
           std::filesystem::is_regular_file(dir / "embedding.onnx", ec);
  };
  if (holdsModels(own)) return own;
  if (auto program = platform::executableDir(); program.ok() && holdsModels(program.value() / "models" / "diarization"))
    return program.value() / "models" / "diarization";
  return own;
}

std::filesystem::path settingsPath(const EnvLookup& env) {
  if (auto path = env("ORVANE_BACKEND_CONFIG"); path && !path->empty()) return pathFromUtf8(*path);
  auto dir = platform::appDataDir();
  if (!dir.ok()) return {};
  return dir.value() / "backend.json";
}

bool whisperFetches(const WhisperSettings& whisper) { return !whisper.modelDirNamed && !whisper.hubUrl.empty(); }

SettingsResult loadSettings(const std::filesystem::path& path, const EnvLookup& env) {
  std::optional<std::string> text;
  std::vector<std::string> readProblems;
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      text = bytes.str();
    } else {
      readProblems.push_back("The backend configuration " + path.string() + " cannot be read; its settings were ignored.");
    }
  }
  SettingsResult result = parseSettings(text, path.string(), env);
  result.problems.insert(result.problems.begin(), readProblems.begin(), readProblems.end());
  Settings& s = result.settings;
  if (s.engine == EngineKind::None && !s.engineNamed) {
    if (!whisperSizesIn(s.whisper.modelDir, "en").empty() || whisperFetches(s.whisper)) {
      s.engine = EngineKind::Whisper;
    } else if (pocketSphinxModelProblem(s.pocketsphinx.modelDir).empty()) {
      s.engine = EngineKind::PocketSphinx;
      s.pocketsphinx.insteadOfWhisper = "Whisper is not used, as there is no Whisper model in " + s.whisper.modelDir.string() +
                         ". " + whisperModelAdvice(s.whisper.modelDir);
    }
  }
  return result;
}

std::string modelFor(const std::map<std::string, std::string>& models, const std::string& size,
                     const std::string& fallback) {
  auto it = models.find(size);
  return it != models.end() && !it->second.empty() ? it->second : fallback;
}

}  // namespace orvane::backend

// Settings from the configuration file and the environment.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "config/settings.h"
#include "pulse_server.h"

namespace orvane::backend {
namespace {

EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Settings, FileAndEnvironment) {
  const std::string file = R"({
    "engine": "command",
    "terms_file": "/etc/terms.tsv",
    "command": {"program": "whisper-cli", "args": ["-f", "{audio}"], "models": {"base": "/m/base.bin"},
                "output": "{output_base}.txt", "timeout_seconds": 60},
    "http": {"base_url": "http://file:8000", "api_key": "file-key", "models": {"large": "big"}}
  })";
  struct Case {
    std::string name;
    std::optional<std::string> file;
    std::map<std::string, std::string> env;
    std::function<void(const SettingsResult&)> check;
  };
  const std::vector<Case> cases = {
      {"file only", file, {}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.engine, EngineKind::Command);
         EXPECT_EQ(r.settings.command.program, "whisper-cli");
         EXPECT_EQ(r.settings.command.args, (std::vector<std::string>{"-f", "{audio}"}));
         EXPECT_EQ(modelFor(r.settings.command.models, "base", "base"), "/m/base.bin");
         EXPECT_EQ(modelFor(r.settings.command.models, "tiny", "tiny"), "tiny");
         EXPECT_EQ(r.settings.command.output, "{output_base}.txt");
         EXPECT_EQ(r.settings.command.timeoutSeconds, 60);
         EXPECT_EQ(r.settings.http.apiKey, "file-key");
         EXPECT_EQ(r.settings.termsFile, "/etc/terms.tsv");
       }},
      {"environment wins", file,
       {{"ORVANE_STT_ENGINE", "http"}, {"ORVANE_STT_BASE_URL", "http://env:1"}, {"ORVANE_STT_API_KEY", "env-key"},
        {"ORVANE_STT_MODEL", "one-model"}, {"ORVANE_STT_ARGS", R"(["{audio}"])"}, {"ORVANE_STT_TIMEOUT_SECONDS", "5"}},
       [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.engine, EngineKind::Http);
         EXPECT_EQ(r.settings.http.baseUrl, "http://env:1");
         EXPECT_EQ(r.settings.http.apiKey, "env-key");
         EXPECT_EQ(modelFor(r.settings.http.models, "large", "x"), "one-model");
         EXPECT_EQ(r.settings.command.args, (std::vector<std::string>{"{audio}"}));
         EXPECT_EQ(r.settings.http.timeoutSeconds, 5);
       }},
      {"key from a named variable, then OPENAI_API_KEY", R"({"http":{"base_url":"http://x","api_key_env":"MY_KEY"}})",
       {{"MY_KEY", "mine"}, {"OPENAI_API_KEY", "openai"}}, [](const SettingsResult& r) {
         EXPECT_EQ(r.settings.engine, EngineKind::Http);  // inferred from the address
         EXPECT_EQ(r.settings.http.apiKey, "mine");
       }},
      {"OPENAI_API_KEY as the last resort", std::nullopt,
       {{"ORVANE_STT_BASE_URL", "https://api.openai.com"}, {"OPENAI_API_KEY", "openai"}}, [](const SettingsResult& r) {
         EXPECT_EQ(r.settings.http.apiKey, "openai");
       }},
      {"no file, no environment", std::nullopt, {}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.engine, EngineKind::None);
         EXPECT_FALSE(r.settings.command.args.empty());  // whisper.cpp's defaults stand ready
       }},
      {"program alone means the command engine", std::nullopt, {{"ORVANE_STT_PROGRAM", "stt"}},
       [](const SettingsResult& r) { EXPECT_EQ(r.settings.engine, EngineKind::Command); }},
      {"bad JSON", std::string(R"({"engine": "http", "http": {"api_key": "sk-secret)"), {}, [](const SettingsResult& r) {
         ASSERT_EQ(r.problems.size(), 1u);
         EXPECT_NE(r.problems[0].find("config.json is not valid JSON"), std::string::npos) << r.problems[0];
         EXPECT_EQ(r.problems[0].find("sk-secret"), std::string::npos);
         EXPECT_EQ(r.settings.engine, EngineKind::None);
       }},
      {"models from the public hub by default, into no folder the user named", std::nullopt, {}, [](const SettingsResult& r) {
         EXPECT_EQ(r.settings.whisper.hubUrl, "https://huggingface.co");
         EXPECT_EQ(r.settings.whisper.hubRepo, "csukuangfj/sherpa-onnx-whisper-{size}");
         EXPECT_FALSE(r.settings.whisper.modelDirNamed);
       }},
      {"a mirror's repositories from the file, the environment winning",
       std::string(R"({"whisper":{"hub_repo":"clinic/whisper-{size}"}})"), {{"ORVANE_WHISPER_HUB_REPO", "mirror/w-{size}"}},
       [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.whisper.hubRepo, "mirror/w-{size}");
       }},
      {"a model folder the user named", std::string(R"({"whisper":{"model_dir":"/clinic/models"}})"), {},
       [](const SettingsResult& r) { EXPECT_TRUE(r.settings.whisper.modelDirNamed); }},
      {"another hub from the file, the environment winning", std::string(R"({"whisper":{"hub_url":"https://hub.example"}})"),
       {{"ORVANE_WHISPER_HUB_URL", "http://127.0.0.1:8080"}}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.whisper.hubUrl, "http://127.0.0.1:8080");
       }},
      {"how far decoding while recording may fall behind", std::string(R"({"pocketsphinx":{"live_backlog_seconds":0}})"),
       {}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.pocketsphinx.liveBacklogSeconds, 0);
       }},
      {"the same from the environment", std::string(R"({"pocketsphinx":{"live_backlog_seconds":5}})"),
       {{"ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", "30"}}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.pocketsphinx.liveBacklogSeconds, 30);
       }},
      {"a minute by default, and never less than nothing", std::string(R"({"pocketsphinx":{"live_backlog_seconds":-1}})"),
       {{"ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", "soon"}}, [](const SettingsResult& r) {
         ASSERT_EQ(r.problems.size(), 2u);
         EXPECT_NE(r.problems[0].find("pocketsphinx.live_backlog_seconds\" must be a whole number of seconds;"),
                   std::string::npos) << r.problems[0];
         EXPECT_NE(r.problems[1].find("ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS must be a whole number of seconds;"),
                   std::string::npos) << r.problems[1];
         EXPECT_EQ(r.settings.pocketsphinx.liveBacklogSeconds, 60);
       }},
      {"segments: one at a time for a program, two for a service, at most 30 s, 2 minutes waiting", std::nullopt,
       {}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         const auto& command = r.settings.command.segments;
         const auto& http = r.settings.http.segments;
         EXPECT_EQ(std::tie(command.maxSeconds, command.atOnce, command.backlogSeconds), std::make_tuple(30, 1, 120));
         EXPECT_EQ(std::tie(http.maxSeconds, http.atOnce, http.backlogSeconds), std::make_tuple(30, 2, 120));
       }},
      {"segments from the file, for both engines, each keeping its own default for the rest",
       std::string(R"({"segments":{"max_seconds":20}})"), {}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.command.segments.maxSeconds, 20);
         EXPECT_EQ(r.settings.http.segments.maxSeconds, 20);
         EXPECT_EQ(r.settings.command.segments.atOnce, 1);
         EXPECT_EQ(r.settings.http.segments.atOnce, 2);
       }},
      {"segments from the environment over the file; 0 s transcribes only after Stop",
       std::string(R"({"segments":{"max_seconds":20,"at_once":1,"backlog_seconds":50}})"),
       {{"ORVANE_STT_SEGMENT_SECONDS", "0"}, {"ORVANE_STT_SEGMENTS_AT_ONCE", "2"},
        {"ORVANE_STT_SEGMENT_BACKLOG_SECONDS", "300"}},
       [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         for (const auto* segments : {&r.settings.command.segments, &r.settings.http.segments})
           EXPECT_EQ(std::tie(segments->maxSeconds, segments->atOnce, segments->backlogSeconds),
                     std::make_tuple(0, 2, 300));
       }},
      {"segments wrongly set keep their defaults",
       std::string(R"({"segments":{"max_seconds":-5,"at_once":3,"backlog_seconds":0}})"),
       {{"ORVANE_STT_SEGMENTS_AT_ONCE", "many"}, {"ORVANE_STT_SEGMENT_SECONDS", "half"}}, [](const SettingsResult& r) {
         ASSERT_EQ(r.problems.size(), 5u);
         EXPECT_NE(r.problems[0].find("\"segments.max_seconds\" must be a whole number of seconds;"), std::string::npos)
             << r.problems[0];
         EXPECT_NE(r.problems[1].find("\"segments.at_once\" must be 1 or 2;"), std::string::npos) << r.problems[1];
         EXPECT_NE(r.problems[2].find("\"segments.backlog_seconds\" must be a whole number of seconds above 0;"),
                   std::string::npos) << r.problems[2];
         EXPECT_NE(r.problems[3].find("ORVANE_STT_SEGMENT_SECONDS must be a whole number of seconds;"),
                   std::string::npos) << r.problems[3];
         EXPECT_NE(r.problems[4].find("ORVANE_STT_SEGMENTS_AT_ONCE must be 1 or 2;"), std::string::npos)
             << r.problems[4];
         EXPECT_EQ(r.settings.command.segments.maxSeconds, 30);
         EXPECT_EQ(r.settings.command.segments.atOnce, 1);
         EXPECT_EQ(r.settings.http.segments.atOnce, 2);
         EXPECT_EQ(r.settings.http.segments.backlogSeconds, 120);
       }},
      {"diarization models from the file, the environment winning",
       std::string(R"({"diarization":{"segmentation_model":"/m/seg.onnx","embedding_model":"/m/emb.onnx","speakers":2,"threshold":0.3,"threads":2}})"),
       {{"ORVANE_DIARIZATION_EMBEDDING_MODEL", "/clinic/wespeaker.onnx"}}, [](const SettingsResult& r) {
         EXPECT_TRUE(r.problems.empty());
         EXPECT_EQ(r.settings.diarization.segmentationModel, "/m/seg.onnx");
         EXPECT_EQ(r.settings.diarization.embeddingModel, "/clinic/wespeaker.onnx");
         EXPECT_EQ(r.settings.diarization.speakers, 2);
         EXPECT_FLOAT_EQ(r.settings.diarization.threshold, 0.3f);
         EXPECT_EQ(r.settings.diarization.threads, 2);
       }},
      {"diarization by default: the app data folder's models, voices decided from the audio", std::nullopt, {},
       [](const SettingsResult& r) {
         EXPECT_EQ(r.settings.diarization.speakers, 0);
         EXPECT_FLOAT_EQ(r.settings.diarization.threshold, 0.5f);
         EXPECT_EQ(r.settings.diarization.segmentationModel.filename(), "segmentation.onnx");
         EXPECT_EQ(r.settings.diarization.embeddingModel.filename(), "embedding.onnx");
         EXPECT_EQ(r.settings.diarization.embeddingModel.parent_path().filename(), "diarization");
       }},
      {"diarization wrongly set keeps its defaults",
       std::string(R"({"diarization":{"segmentation_model":3,"speakers":9,"threshold":"near","threads":0}})"), {},
       [](const SettingsResult& r) {
         ASSERT_EQ(r.problems.size(), 4u);
         EXPECT_NE(r.problems[0].find("\"diarization.segmentation_model\" must be a text"), std::string::npos) << r.problems[0];
         EXPECT_NE(r.problems[1].find("\"diarization.speakers\" must be from 0"), std::string::npos) << r.problems[1];
         EXPECT_NE(r.problems[2].find("\"diarization.threshold\" must be from 0.01 to 2"), std::string::npos) << r.problems[2];
         EXPECT_NE(r.problems[3].find("\"diarization.threads\" must be from 1 to 64"), std::string::npos) << r.problems[3];
         EXPECT_EQ(r.settings.diarization.speakers, 0);
         EXPECT_FLOAT_EQ(r.settings.diarization.threshold, 0.5f);
       }},
      {"wrong kinds", std::string(R"({"engine":"fax","command":{"args":"-f","timeout_seconds":-1,"models":{"huge":"x"}}})"),
       {{"ORVANE_STT_ARGS", "not a list"}}, [](const SettingsResult& r) {
         EXPECT_EQ(r.problems.size(), 5u);
         EXPECT_EQ(r.settings.engine, EngineKind::None);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parseSettings(c.file, "config.json", envOf(c.env)));
  }
}

TEST(Settings, FileLocationAndMissingFile) {
  testing::TempFolder dir;
  EXPECT_EQ(settingsPath(envOf({{"ORVANE_BACKEND_CONFIG", "/x/y.json"}})), "/x/y.json");
  {
    testing::EnvOverride data("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(settingsPath(envOf({})), dir.path() / "com.brindlewick.app" / "backend.json");
  }
  const std::string noModel = (dir.path() / "no-model").string();
  const std::string emptyFolder = (dir.path() / "clinic-models").string();
  std::filesystem::create_directories(emptyFolder);
  testing::EnvOverride data("XDG_DATA_HOME", dir.path().string());  // no Whisper model in the default folder

  // Nothing set up: Whisper, which downloads its model, unless it may not; then the built-in
  // engine where its model is; never when "none" is asked for.
  struct AutoCase {
    const char* name;
    std::map<std::string, std::string> env;
    EngineKind engine;
    bool saysWhyNotWhisper;
  };
  const std::vector<AutoCase> cases = {
      {"fresh installation", {}, EngineKind::Whisper, false},
      {"fresh, no PocketSphinx", {{"ORVANE_POCKETSPHINX_MODEL_DIR", noModel}}, EngineKind::Whisper, false},
      {"downloads off", {{"ORVANE_WHISPER_HUB_URL", ""}}, EngineKind::PocketSphinx, true},
      {"named empty folder", {{"ORVANE_WHISPER_MODEL_DIR", emptyFolder}}, EngineKind::PocketSphinx, true},
      {"downloads off, no PocketSphinx",
       {{"ORVANE_WHISPER_HUB_URL", ""}, {"ORVANE_POCKETSPHINX_MODEL_DIR", noModel}}, EngineKind::None, false},
      {"none asked for", {{"ORVANE_STT_ENGINE", "none"}}, EngineKind::None, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = loadSettings(dir.path() / "nope.json", envOf(c.env));
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(loaded.settings.engine, c.engine);
    EXPECT_EQ(loaded.settings.pocketsphinx.insteadOfWhisper.empty(), !c.saysWhyNotWhisper);
  }
  std::ofstream(dir.path() / "off.json") << R"({"whisper":{"hub_url":""}})";
  EXPECT_EQ(loadSettings(dir.path() / "off.json", envOf({})).settings.engine, EngineKind::PocketSphinx);
  auto named = loadSettings(dir.path() / "nope.json", envOf({{"ORVANE_STT_ENGINE", "pocketsphinx"},
                                                              {"ORVANE_POCKETSPHINX_MODEL_DIR", noModel}}));
  EXPECT_EQ(named.settings.engine, EngineKind::PocketSphinx);
  EXPECT_EQ(named.settings.pocketsphinx.modelDir, noModel);

  std::ofstream(dir.path() / "b.json") << R"({"engine":"http","http":{"base_url":"http://h"}})";
  auto present = loadSettings(dir.path() / "b.json", envOf({}));
  EXPECT_EQ(present.settings.engine, EngineKind::Http);
}

}  // namespace
}  // namespace orvane::backend

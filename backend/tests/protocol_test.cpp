// The backend program spoken to over its standard streams, as the shell does, with no audio
// server reachable and a configuration file of the test's choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "backend_process.h"
#include "pulse_server.h"

namespace orvane::backend::testing {
namespace {

class ProtocolTest : public ::testing::Test {
 protected:
  std::filesystem::path configPath() const { return dir_.path() / "backend.json"; }
  void writeConfig(const std::string& text) const { std::ofstream(configPath()) << text; }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> vars = {
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"ORVANE_BACKEND_CONFIG", configPath().string()},
        {"PULSE_SERVER", "unix:/nonexistent/pulse"},
        {"ORVANE_STT_ENGINE", ""},
        {"ORVANE_STT_PROGRAM", ""},
        {"ORVANE_STT_BASE_URL", ""},
        {"ORVANE_STT_API_KEY", ""},
        {"OPENAI_API_KEY", ""},
        {"ORVANE_POCKETSPHINX_MODEL_DIR", (dir_.path() / "no-model").string()},
    };
    for (auto& [k, v] : extra) vars[k] = v;
    return vars;
  }

  // Starts the program and reads its start-up messages, which end with the capture error.
  std::vector<json> startUp(BackendUnderTest& backend) {
    EXPECT_TRUE(backend.started());
    auto messages = backend.untilType("error", "Audio capture unavailable");
    EXPECT_TRUE(messages) << backend.log();
    return messages.value_or(std::vector<json>{});
  }

  TempFolder dir_;
};

TEST_F(ProtocolTest, StartsWithoutEngineOrAudioServerAndSaysHowToFix) {
  BackendUnderTest backend(env());
  auto messages = startUp(backend);
  EXPECT_EQ(typesOf(messages), (std::vector<std::string>{"backend_ready", "engine", "status", "progress", "model_loaded",
                                                         "progress", "status", "warning", "record_button", "error"}));
  ASSERT_EQ(messages.size(), 10u);
  EXPECT_EQ(messages[1], (json{{"type", "engine"}, {"name", ""}, {"model_sizes", false}}));
  EXPECT_EQ(messages[2], (json{{"type", "status"}, {"text", "Loading model…"}, {"fg", "orange"}}));
  EXPECT_EQ(messages[3], (json{{"type", "progress"}, {"mode", "indeterminate"}, {"active", true}}));
  EXPECT_EQ(messages[5], (json{{"type", "progress"}, {"mode", "indeterminate"}, {"active", false}}));
  EXPECT_EQ(messages[6]["text"], "Ready — transcription is not configured");
  EXPECT_EQ(messages[7]["title"], "Transcription not configured");
  const std::string how = messages[7]["message"];
  for (const std::string part : {configPath().string(), std::string("\"command\""), std::string("\"http\""),
                                 std::string("ORVANE_STT_ENGINE")})
    EXPECT_NE(how.find(part), std::string::npos) << part << " in " << how;
  EXPECT_EQ(messages[8], (json{{"type", "record_button"}, {"enabled", false}}));
  const std::string why = messages[9]["message"];
  EXPECT_NE(why.find("PulseAudio"), std::string::npos) << why;
  EXPECT_NE(why.find("Refresh"), std::string::npos) << why;
  EXPECT_TRUE(backend.nonJsonLines().empty());
}

TEST_F(ProtocolTest, AnswersEachRequest) {
  struct Case {
    std::string line;
    std::string lastType;              // the answer ends with this message
    std::vector<std::string> types;    // the whole answer, in order
    std::string field;                 // a field of the last message, when given
    json value;
  };
  const std::vector<Case> cases = {
      {R"({"action":"set_model","model":"small"})", "record_button",
       {"model_selection", "engine", "status", "progress", "model_loaded", "progress", "status", "warning",
        "record_button"},
       "enabled", false},
      {R"({"action":"reload_model"})", "record_button",
       {"engine", "status", "progress", "model_loaded", "progress", "status", "warning", "record_button"}, "enabled",
       false},
      {R"({"action":"set_language","code":"de","name":"German"})", "status", {"status"}, "text", "Language: German"},
      {R"({"action":"set_audio_source","source":"microphone"})", "audio_source_info", {"audio_source_info"}, "", nullptr},
      {R"({"action":"refresh_devices"})", "error", {"record_button", "error"}, "title", "Audio capture unavailable"},
      {R"({"action":"toggle_recording"})", "error", {"error"}, "title", "Recording could not start"},
  };
  BackendUnderTest backend(env());
  startUp(backend);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(backend.send(c.line));
    auto answer = backend.untilType(c.lastType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(typesOf(*answer), c.types);
    if (!c.field.empty()) EXPECT_EQ(answer->back()[c.field], c.value);
  }
}

TEST_F(ProtocolTest, ModelChoiceIsAnsweredAndLoaded) {
  // The size is named while loading only for an engine that uses it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"engine":"command","command":{"program":"sh"}})", "Loading model medium…"},
      {"", "Loading model…"},
  };
  for (const auto& [config, loading] : cases) {
    SCOPED_TRACE(config);
    writeConfig(config);
    BackendUnderTest backend(env());
    startUp(backend);
    backend.send(R"({"action":"set_model","model":"medium"})");
    auto answer = backend.untilType("model_loaded");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->front(), (json{{"type", "model_selection"}, {"model", "medium"}}));
    auto status = std::find_if(answer->begin(), answer->end(), [](const json& m) { return m["type"] == "status"; });
    ASSERT_NE(status, answer->end());
    EXPECT_EQ((*status)["text"], loading);
  }
}

TEST_F(ProtocolTest, SourceInfoNamesTheChosenSource) {
  BackendUnderTest backend(env());
  startUp(backend);
  for (const auto& [source, label] : std::vector<std::pair<std::string, std::string>>{
           {"system", "System audio"}, {"microphone", "Microphone"}, {"system+mic", "System audio + microphone"}}) {
    backend.send(R"({"action":"set_audio_source","source":")" + source + "\"}");
    auto answer = backend.untilType("audio_source_info");
    ASSERT_TRUE(answer);
    const std::string text = answer->back()["text"];
    EXPECT_EQ(text.rfind(label + ":", 0), 0u) << text;
  }
}

TEST_F(ProtocolTest, MalformedLinesAreAnsweredWithAWarningAndIgnored) {
  const std::string huge = R"({"action":"toggle_recording","pad":")" + std::string(1 << 20, 'x') + "\"}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json at all", "not JSON"},
      {"[1,2,3]", "not a JSON object"},
      {R"({"model":"base"})", "no \"action\""},
      {R"({"action":42})", "no \"action\""},
      {R"({"action":"launch_rockets"})", "\"launch_rockets\" is unknown"},
      {R"({"action":"set_model","model":"huge"})", "\"huge\""},
      {R"({"action":"set_model"})", "set_model needs"},
      {R"({"action":"set_audio_source","source":"speakers"})", "\"speakers\""},
      {R"({"action":"set_language","code":"e n; rm -rf /"})", "set_language needs"},
      {R"({"action":"set_language","code":"abcdefghijklmnopq"})", "set_language needs"},
      {"{\"action\":\"\xff\xfe\"}", "not JSON"},
      {huge, "too long"},
      {"{\"action\":\"" + std::string(5000, 'a') + "\"}", "is unknown"},
  };
  BackendUnderTest backend(env());
  startUp(backend);
  for (const auto& [line, fragment] : cases) {
    SCOPED_TRACE(line.substr(0, 80));
    ASSERT_TRUE(backend.send(line));
    auto answer = backend.untilType("warning");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ(answer->back()["title"], "Backend request ignored");
    const std::string message = answer->back()["message"];
    EXPECT_NE(message.find(fragment), std::string::npos) << message;
    EXPECT_LT(message.size(), 600u);  // the line is quoted only in part
  }
  // Still serving requests; blank lines are not requests and get no answer.
  backend.send("");
  backend.send("   ");
  backend.send(R"({"action":"set_language","code":"fr","name":"French"})");
  auto answer = backend.untilType("status");
  ASSERT_TRUE(answer);
  EXPECT_EQ(typesOf(*answer), std::vector<std::string>{"status"});
  EXPECT_EQ(answer->back()["text"], "Language: French");
}

TEST_F(ProtocolTest, EndsCleanlyWhenStandardInputCloses) {
  BackendUnderTest backend(env());
  startUp(backend);
  backend.send(R"({"action":"reload_model"})");  // a last request still in the pipe is served
  backend.closeInput();
  EXPECT_TRUE(backend.untilType("record_button"));
  EXPECT_EQ(backend.waitExit(10s), 0);
}

TEST_F(ProtocolTest, ReportsConfigurationProblemsAndEngineReadiness) {
  struct Case {
    std::string config;
    std::map<std::string, std::string> extraEnv;
    std::string expectType, expectTitleOrText;
  };
  const std::vector<Case> cases = {
      {"{ not json", {}, "warning", "Backend configuration problem"},
      {R"({"engine":"carrier-pigeon"})", {}, "warning", "Backend configuration problem"},
      {R"({"engine":"command","command":{"program":"/nonexistent/whisper-cli"}})", {}, "error",
       "Speech-to-text engine not ready"},
      {R"({"engine":"http","http":{"base_url":"ftp://example.invalid"}})", {}, "error", "Speech-to-text engine not ready"},
      {R"({"engine":"command","command":{"program":"sh"}})", {}, "status", "Model loaded — Ready"},
      {"", {{"ORVANE_STT_ENGINE", "http"}, {"ORVANE_STT_BASE_URL", "http://127.0.0.1:9"}}, "status",
       "Model loaded — Ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    writeConfig(c.config);
    BackendUnderTest backend(env(c.extraEnv));
    auto answer = backend.untilType(c.expectType, c.expectTitleOrText);
    ASSERT_TRUE(answer) << backend.log();
    auto rest = backend.untilType("error", "Audio capture unavailable");
    ASSERT_TRUE(rest);
  }
}

TEST_F(ProtocolTest, EngineMessageNamesWhatTranscribesAndWhetherSizesMatter) {
  struct Case {
    std::string config;
    std::map<std::string, std::string> extraEnv;
    std::string name;
    bool modelSizes;
  };
  const std::vector<Case> cases = {
      {"", {}, "", false},
      {"", {{"ORVANE_STT_ENGINE", "pocketsphinx"}}, "PocketSphinx", false},
      {R"({"engine":"command","command":{"program":"/nonexistent/whisper-cli"}})", {}, "Whisper (whisper-cli)", true},
      {R"({"engine":"command","command":{"program":"sh"}})", {}, "sh", true},
      {R"({"engine":"command","command":{"program":"sh","args":["{audio}"]}})", {}, "sh", false},
      {R"({"engine":"command","command":{"program":"/usr/local/bin/stt"}})",
       {{"ORVANE_STT_MODEL", "/opt/whisper/ggml-base.bin"}}, "Whisper (stt)", false},
      {R"({"engine":"http","http":{"base_url":"https://someone:secret@api.openai.com/v1"}})", {},
       "Whisper (whisper-1 at api.openai.com)", false},
      {"", {{"ORVANE_STT_BASE_URL", "http://127.0.0.1:9"}, {"ORVANE_STT_MODEL", "gpt-4o-transcribe"}},
       "gpt-4o-transcribe at 127.0.0.1:9", false},
      {R"({"engine":"http","http":{"base_url":"http://127.0.0.1:9","models":{"tiny":"a","base":"b","small":"c",
          "medium":"c","large":"e"}}})", {}, "a, b, c, e at 127.0.0.1:9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    writeConfig(c.config);
    BackendUnderTest backend(env(c.extraEnv));
    auto answer = backend.untilType("engine");
    ASSERT_TRUE(answer) << backend.log();
    EXPECT_EQ(answer->back(), (json{{"type", "engine"}, {"name", c.name}, {"model_sizes", c.modelSizes}}));
    ASSERT_TRUE(backend.untilType("error", "Audio capture unavailable"));
  }
}

TEST_F(ProtocolTest, AChangedEngineIsAnnouncedAtTheNextModelChoice) {
  BackendUnderTest backend(env());
  startUp(backend);
  writeConfig(R"({"engine":"command","command":{"program":"whisper-cli"}})");
  backend.send(R"({"action":"set_model","model":"small"})");
  auto answer = backend.untilType("engine");
  ASSERT_TRUE(answer) << backend.log();
  EXPECT_EQ(answer->back(), (json{{"type", "engine"}, {"name", "Whisper (whisper-cli)"}, {"model_sizes", true}}));
  writeConfig(R"({"engine":"pocketsphinx"})");
  backend.send(R"({"action":"reload_model"})");
  answer = backend.untilType("engine");
  ASSERT_TRUE(answer) << backend.log();
  EXPECT_EQ(answer->back(), (json{{"type", "engine"}, {"name", "PocketSphinx"}, {"model_sizes", false}}));
}

TEST_F(ProtocolTest, ConfiguredEngineIsSilentAboutConfiguration) {
  writeConfig(R"({"engine":"command","command":{"program":"sh"}})");
  BackendUnderTest backend(env());
  auto messages = startUp(backend);
  for (const auto& m : messages) EXPECT_NE(m.value("title", ""), "Transcription not configured");
}

}  // namespace
}  // namespace orvane::backend::testing

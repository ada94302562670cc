// Recording and transcribing through the backend program: a private PulseAudio server records,
// a scripted speech-to-text program or a local double of a transcription service transcribes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "backend_process.h"
#include "model_copy.h"
#include "pulse_server.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;

class TranscriptionFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_.ready()) GTEST_SKIP() << "no private PulseAudio server could be started";
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> vars = {
        {"XDG_DATA_HOME", (dir_.path() / "data").string()},
        {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
        {"PULSE_SERVER", pulse_.address()},
        {"ORVANE_STT_ENGINE", ""}, {"ORVANE_STT_PROGRAM", ""}, {"ORVANE_STT_BASE_URL", ""},
        {"ORVANE_STT_API_KEY", ""}, {"OPENAI_API_KEY", ""},
        {"ORVANE_POCKETSPHINX_MODEL_DIR", (dir_.path() / "no-model").string()},
    };
    for (auto& [k, v] : extra) vars[k] = v;
    return vars;
  }

  // A speech-to-text program that prints progress and the given text (or fails with exit code 2
  // when the text is empty).
  std::string scriptedProgram(const std::string& text) const {
    fs::path path = dir_.path() / "stt";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "test -s \"$1\" || { echo \"no audio at $1\" >&2; exit 1; }\n"
                        << "echo 'progress = 50%' >&2\n"
                        << (text.empty() ? "echo 'model failed to load' >&2; exit 2\n" : "echo '" + text + "'\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  void startReady(BackendUnderTest& backend) {
    ASSERT_TRUE(backend.started());
    auto start = backend.untilType("audio_source_info");
    ASSERT_TRUE(start) << backend.log();
    for (const auto& m : *start) ASSERT_NE(m.value("type", ""), "error") << m.dump();
  }

  // One recording: start, a moment of audio, stop; the messages up to the stop's last one.
  std::vector<json> record(BackendUnderTest& backend, const std::string& lastType, const std::string& lastTitleOrText = {}) {
    backend.send(R"({"action":"toggle_recording"})");
    auto started = backend.untilType("status", "Recording…");
    EXPECT_TRUE(started) << backend.log();
    if (!started) return {};
    std::this_thread::sleep_for(300ms);
    backend.send(R"({"action":"toggle_recording"})");
    auto stopped = backend.untilType(lastType, lastTitleOrText);
    EXPECT_TRUE(stopped) << backend.log();
    auto all = *started;
    if (stopped) all.insert(all.end(), stopped->begin(), stopped->end());
    return all;
  }

  PrivatePulseServer pulse_;
  TempFolder dir_;
};

TEST_F(TranscriptionFlowTest, RecordsTranscribesAndSendsOnlyThisRecordingsTexts) {
  BackendUnderTest backend(env({{"ORVANE_STT_PROGRAM", scriptedProgram("My belly hurts after a heart attack.")},
                                {"ORVANE_STT_ARGS", R"(["{audio}"])"}}));
  startReady(backend);
  auto first = record(backend, "status", "Ready");
  EXPECT_EQ(typesOf(first), (std::vector<std::string>{"recording_started", "status", "status", "recording_stopped",
                                                      "recording_files", "status", "transcription_segment",
                                                      "transcription_done", "status"}));
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first[0], (json{{"type", "recording_started"}, {"source", "system+mic"}, {"native_capture", true},
                            {"capture_engine", "PulseAudio"}}));
  // The command engine is given the recording by segments as it goes.
  EXPECT_EQ(first[2]["text"], "Transcribing as you speak");
  const json& files = first[4];
  for (const char* key : {"mixed_path", "system_path", "mic_path"}) {
    const fs::path path = files[key].get<std::string>();
    EXPECT_TRUE(fs::exists(path)) << key;
    EXPECT_EQ(path.parent_path().parent_path(), dir_.path() / "data" / "com.brindlewick.app" / "recordings");
  }
  EXPECT_GT(files["duration_seconds"].get<double>(), 0.0);
  EXPECT_EQ(first[5]["text"], "Transcribing…");
  // The recording's one segment, with its time, then the whole text.
  EXPECT_EQ(first[6]["original"], "My belly hurts after a heart attack.");
  EXPECT_EQ(first[6]["medical"], "My abdomen hurts after a myocardial infarction.");
  EXPECT_EQ(first[6]["start_seconds"], 0.0);
  EXPECT_NEAR(first[6]["end_seconds"].get<double>(), files["duration_seconds"].get<double>(), 0.05);
  EXPECT_EQ(first[7]["original"], "My belly hurts after a heart attack.");
  EXPECT_EQ(first[7]["medical"], "My abdomen hurts after a myocardial infarction.");
  // The one segment again, as the live one said it (the speaker of a silent call is the rules' guess).
  ASSERT_EQ(first[7]["segments"].size(), 1u);
  EXPECT_EQ(first[7]["segments"][0]["speaker"], first[6]["speaker"]);
  for (const char* key : {"start_seconds", "original", "medical"}) EXPECT_EQ(first[7]["segments"][0][key], first[6][key]) << key;

  // A second recording brings only its own texts: earlier ones are never sent again (the
  // page's panes, which the user edits, are the whole text).
  auto second = record(backend, "status", "Ready");
  EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const json& m) { return m["type"] == "transcripts"; }), 0);
  const json* done = nullptr;
  for (const auto& m : second) if (m["type"] == "transcription_done") done = &m;
  ASSERT_NE(done, nullptr) << backend.log();
  EXPECT_EQ((*done)["original"], "My belly hurts after a heart attack.");

  const std::string log = backend.logHolding("100%|");
  for (const char* bar : {"  0%|", " 50%|", "100%|"}) EXPECT_NE(log.find(bar), std::string::npos) << bar << " in " << log;
}

TEST_F(TranscriptionFlowTest, QueuedRecordingsAreTranscribedInOrder) {
  // A slow program: the second recording is made while the first is transcribed.
  fs::path path = dir_.path() / "slow-stt";
  std::ofstream(path) << "#!/bin/sh\nsleep 1\nbasename \"$(dirname \"$1\")\"\n";
  ::chmod(path.c_str(), 0755);
  BackendUnderTest backend(env({{"ORVANE_STT_PROGRAM", path.string()}, {"ORVANE_STT_ARGS", R"(["{audio}"])"}}));
  startReady(backend);
  auto one = record(backend, "recording_files");
  auto two = record(backend, "recording_files");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  std::vector<std::string> done;
  for (int i = 0; i < 2; ++i) {
    auto answer = backend.untilType("transcription_done");
    ASSERT_TRUE(answer) << backend.log();
    done.push_back(answer->back()["original"]);
  }
  auto folderOf = [](const json& m) { return fs::path(m["mixed_path"].get<std::string>()).parent_path().filename().string(); };
  EXPECT_EQ(done, (std::vector<std::string>{folderOf(one.back()), folderOf(two.back())}));
}

TEST_F(TranscriptionFlowTest, FailedOrMissingEngineKeepsTheRecording) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string lastType, title, fragment;
  };
  const std::vector<Case> cases = {
      {"failing program", {{"ORVANE_STT_PROGRAM", scriptedProgram("")}, {"ORVANE_STT_ARGS", R"(["{audio}"])"}},
       "error", "Transcription failed", "model failed to load"},
      {"no engine", {}, "warning", "Transcription not configured", "The recording is kept at"},
      {"nothing recognised", {{"ORVANE_STT_PROGRAM", "/bin/echo"}, {"ORVANE_STT_ARGS", R"([" "])"}},
       "warning", "Nothing recognised", "No speech was recognised in the recording; it is kept at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendUnderTest backend(env(c.env));
    startReady(backend);
    auto messages = record(backend, c.lastType, c.title);
    ASSERT_FALSE(messages.empty());
    const json* files = nullptr;
    for (const auto& m : messages)
      if (m["type"] == "recording_files") files = &m;
    ASSERT_TRUE(files);
    const std::string message = messages.back()["message"];
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    EXPECT_NE(message.find((*files)["mixed_path"].get<std::string>()), std::string::npos) << message;
    EXPECT_TRUE(fs::exists((*files)["mixed_path"].get<std::string>()));
    auto ready = backend.untilType("status", "Ready");
    ASSERT_TRUE(ready);
  }
}

TEST_F(TranscriptionFlowTest, TheBuiltInEngineIsChosenWhenNothingElseIsAndSaysWhatItIs) {
  // An empty value removes the variable: the model is looked for where Debian puts it.
  BackendUnderTest backend(env({{"ORVANE_POCKETSPHINX_MODEL_DIR", ""}}));
  ASSERT_TRUE(backend.started());
  auto start = backend.untilType("audio_source_info");
  ASSERT_TRUE(start) << backend.log();
  std::vector<json> infos;
  for (const auto& m : *start) {
    EXPECT_NE(m["type"], "error") << m.dump();
    if (m["type"] == "info") infos.push_back(m);
  }
  ASSERT_EQ(infos.size(), 1u) << backend.log();
  EXPECT_EQ(infos[0]["title"], "Speech-to-text engine");
  const std::string text = infos[0]["message"];
  for (const char* part : {"PocketSphinx", "modest", "whisper.cpp", "OpenAI-compatible"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // Choosing a model again loads it again, without saying it all once more.
  backend.send(R"({"action":"set_model","model":"small"})");
  auto again = backend.untilType("status", "Model loaded — Ready");
  ASSERT_TRUE(again) << backend.log();
  backend.send(R"({"action":"refresh_devices"})");
  auto after = backend.untilType("audio_source_info");
  ASSERT_TRUE(after) << backend.log();
  for (const auto& m : *after) EXPECT_NE(m["type"], "info") << m.dump();
}

TEST_F(TranscriptionFlowTest, ABuiltInEngineWithoutItsModelSaysWhatIsMissing) {
  BackendUnderTest backend(env({{"ORVANE_STT_ENGINE", "pocketsphinx"}}));
  ASSERT_TRUE(backend.started());
  auto error = backend.untilType("error", "Speech-to-text engine not ready");
  ASSERT_TRUE(error) << backend.log();
  const std::string message = error->back()["message"];
  EXPECT_NE(message.find((dir_.path() / "no-model").string() + " does not exist"), std::string::npos) << message;
  EXPECT_NE(message.find("Recordings are still saved"), std::string::npos) << message;
}

TEST_F(TranscriptionFlowTest, ABuiltInEngineWithADamagedModelIsReportedAndTheBackendCarriesOn) {
  // The recogniser library ends a process that loads such a file; the backend tries the model
  // in a process of its own first.
  const fs::path model = copyOfShippedModel(dir_.path() / "damaged-model");
  std::ofstream(model / "en-us" / "means", std::ios::trunc) << "s3\nthis is no model\nendhdr\n";
  BackendUnderTest backend(env({{"ORVANE_STT_ENGINE", "pocketsphinx"}, {"ORVANE_POCKETSPHINX_MODEL_DIR", model.string()}}));
  ASSERT_TRUE(backend.started());
  auto error = backend.untilType("error", "Speech-to-text engine not ready");
  ASSERT_TRUE(error) << backend.log();
  EXPECT_NE(error->back()["message"].get<std::string>().find("is damaged"), std::string::npos) << backend.log();
  // Still answering, with the same answer for the same model; and a recording is kept.
  backend.send(R"({"action":"set_model","model":"small"})");
  auto again = backend.untilType("error", "Speech-to-text engine not ready");
  ASSERT_TRUE(again) << backend.log();
  EXPECT_EQ(again->back()["message"], error->back()["message"]);
  auto failed = record(backend, "error", "Transcription failed");
  ASSERT_FALSE(failed.empty()) << backend.log();
  backend.closeInput();
  EXPECT_EQ(backend.waitExit(10s), 0);
}

TEST_F(TranscriptionFlowTest, ClosedInputFinishesTheRecordingAndEnds) {
  BackendUnderTest backend(env({{"ORVANE_STT_PROGRAM", scriptedProgram("never asked")}}));
  startReady(backend);
  backend.send(R"({"action":"toggle_recording"})");
  ASSERT_TRUE(backend.untilType("recording_started"));
  std::this_thread::sleep_for(300ms);
  backend.closeInput();
  auto end = backend.untilType("recording_files");
  ASSERT_TRUE(end) << backend.log();
  EXPECT_TRUE(fs::exists(end->back()["mixed_path"].get<std::string>()));
  EXPECT_EQ(backend.waitExit(10s), 0);
}

TEST_F(TranscriptionFlowTest, TranscribesThroughAnHttpService) {
  httplib::Server service;
  std::string seenModel, seenAuth;
  std::size_t seenBytes = 0;
  std::mutex lock;
  service.Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> guard(lock);
    seenModel = req.get_file_value("model").content;
    seenAuth = req.get_header_value("Authorization");
    seenBytes = req.get_file_value("file").content.size();
    res.set_content(R"({"text":"Sugar disease since 2010."})", "application/json");
  });
  const int port = service.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { service.listen_after_bind(); });
  {
    std::ofstream(dir_.path() / "backend.json")
        << R"({"engine":"http","http":{"base_url":"http://127.0.0.1:)" << port
        << R"(","api_key_env":"TEST_STT_KEY","models":{"base":"whisper-base"}}})";
    BackendUnderTest backend(env({{"TEST_STT_KEY", "sk-flow-secret"}}));
    startReady(backend);
    auto messages = record(backend, "transcription_done");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["medical"], "Diabetes mellitus since 2010.");
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(seenModel, "whisper-base");
    EXPECT_EQ(seenAuth, "Bearer sk-flow-secret");
    EXPECT_GT(seenBytes, 44u);
    EXPECT_EQ(backend.log().find("sk-flow-secret"), std::string::npos);
  }
  service.stop();
  serving.join();
}

}  // namespace
}  // namespace orvane::backend::testing

// The backend program fetching a Whisper model it does not have from a local hub double that
// serves the project's tiny.en export: the status and percentage lines while it downloads, the
// model then transcribing real speech, nothing fetched again, a failed download leaving the
// previous model in use, Whisper as the default with PocketSphinx when the hub cannot be
// reached, and a folder the user named never leading to a request.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backend_process.h"
#include "config/pocketsphinx_model.h"
#include "hub_double.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepoPattern = "clinic-mirror/whisper-{size}";

std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool hasStatus(const std::vector<json>& messages, const std::string& text) {
  return std::any_of(messages.begin(), messages.end(),
                     [&](const json& m) { return m.value("type", "") == "status" && m.value("text", "") == text; });
}

bool isDialog(const json& m, const std::string& title) {
  return m.value("type", "") == "error" && m.value("title", "") == title;
}

class WhisperDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path english = whisperModelFolder("tiny.en");
    ASSERT_FALSE(english.empty()) << "the tiny.en export failed";
    files_ = new std::map<std::string, HubDouble::File>;
    for (const char* name : {"tiny.en-encoder.onnx", "tiny.en-decoder.onnx", "tiny.en-tokens.txt"})
      (*files_)[name] = {bytesOf(english / name), true, {}};
  }
  static void TearDownTestSuite() { delete files_; }

  void serveTinyEnglish(HubDouble& hub, const std::string& damaged = {}) const {
    for (auto [path, file] : *files_) {
      if (path == damaged) file.served = std::string(file.content.size(), 'x');
      hub.put(path, file);
    }
  }

  std::map<std::string, std::string> env(const HubDouble& hub, const std::string& modelDir = {}) const {
    return {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
            {"PULSE_SERVER", server_.address()},
            {"ORVANE_STT_ENGINE", "whisper"},
            {"ORVANE_STT_PROGRAM", ""},
            {"ORVANE_STT_BASE_URL", ""},
            {"ORVANE_WHISPER_MODEL_DIR", modelDir},
            {"ORVANE_WHISPER_HUB_URL", hub.url()},
            {"ORVANE_WHISPER_HUB_REPO", kRepoPattern},
            {"ORVANE_POCKETSPHINX_MODEL_DIR", (dir_.path() / "no-pocketsphinx").string()},
            {"ORVANE_STT_SEGMENT_SECONDS", "0"}};
  }

  // At start the backend asks for base, which this hub has not: one error, and with no other
  // engine recordings are only saved. The devices' answer comes meanwhile.
  static void passStartWithoutBase(BackendUnderTest& backend) {
    bool devices = false, notConfigured = false;
    auto started = backend.until([&](const json& m) {
      devices = devices || m.value("type", "") == "audio_source_info";
      notConfigured = notConfigured || m.value("title", "") == "Transcription not configured";
      return devices && notConfigured;
    });
    ASSERT_TRUE(started) << backend.log();
    EXPECT_TRUE(hasStatus(*started, "Downloading Whisper model base…"));
    auto failed = std::find_if(started->begin(), started->end(),
                               [](const json& m) { return isDialog(m, "Whisper model download error"); });
    ASSERT_NE(failed, started->end());
    EXPECT_EQ(std::count_if(started->begin(), started->end(), [](const json& m) { return m["type"] == "error"; }), 1);
    const std::string message = (*failed)["message"];
    EXPECT_EQ(message.rfind("The Whisper model base could not be downloaded: ", 0), 0u) << message;
  }

  // Records a LibriVox clip played into the system output and checks its transcript.
  void recordsAClipWithinTheWordErrorBound(BackendUnderTest& backend) {
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    ASSERT_TRUE(backend.untilType("recording_started")) << backend.log();
    const SpeechSample sample = librivoxSamples().front();
    ASSERT_EQ(server_.play(sample.wav).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    auto done = backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; },
                              std::chrono::minutes(2));
    ASSERT_TRUE(done) << backend.log();
    const std::string text = done->back()["original"];
    EXPECT_LE(static_cast<double>(wordErrors(sample.reference, text)) / wordsOf(sample.reference).size(), 0.3) << text;
  }

  static std::map<std::string, HubDouble::File>* files_;
  TempFolder dir_;
  PrivatePulseServer server_;
};
std::map<std::string, HubDouble::File>* WhisperDownloadTest::files_ = nullptr;

TEST_F(WhisperDownloadTest, AMissingModelIsDownloadedWithProgressTranscribesAndIsKept) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  ASSERT_FALSE(librivoxSamples().empty()) << "install pocketsphinx-testdata";
  HubDouble hub("clinic-mirror/whisper-tiny.en", kCommit);
  serveTinyEnglish(hub);
  {
    BackendUnderTest backend(env(hub));
    ASSERT_TRUE(backend.started());
    passStartWithoutBase(backend);

    ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"tiny"})"));
    auto loaded = backend.until([](const json& m) { return m.value("text", "") == "Model loaded — Ready"; },
                                std::chrono::minutes(2));
    ASSERT_TRUE(loaded) << backend.log();
    EXPECT_TRUE(hasStatus(*loaded, "Downloading Whisper model tiny…"));
    EXPECT_NE(std::find(loaded->begin(), loaded->end(),
                        json{{"type", "engine"}, {"name", "Whisper (tiny)"}, {"model_sizes", true}}),
              loaded->end());
    const std::string log = backend.logHolding("Downloading Whisper model tiny: 100%|");
    EXPECT_NE(log.find("Downloading Whisper model tiny:  50%|"), std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find("Downloading Whisper model tiny: 100%|"), std::string::npos) << log.substr(0, 400);

    // Another size the hub has not: one error, and tiny goes on transcribing.
    ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"small"})"));
    auto failed = backend.until([](const json& m) { return isDialog(m, "Whisper model download error"); });
    ASSERT_TRUE(failed) << backend.log();
    EXPECT_NE(failed->back()["message"].get<std::string>().find("Whisper (tiny) stays in use."), std::string::npos);
    auto after = backend.untilType("status", "Ready");
    ASSERT_TRUE(after) << backend.log();
    EXPECT_NE(std::find(after->begin(), after->end(), json{{"type", "model_selection"}, {"model", "tiny"}}),
              after->end());

    ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
    ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
    ASSERT_NO_FATAL_FAILURE(recordsAClipWithinTheWordErrorBound(backend));
  }
  const std::size_t served = hub.bytesServed();
  BackendUnderTest again(env(hub));
  ASSERT_TRUE(again.started());
  passStartWithoutBase(again);
  ASSERT_TRUE(again.send(R"({"action":"set_model","model":"tiny"})"));
  auto loaded = again.untilType("status", "Model loaded — Ready");
  ASSERT_TRUE(loaded) << again.log();
  EXPECT_FALSE(hasStatus(*loaded, "Downloading Whisper model tiny…"));
  EXPECT_EQ(hub.bytesServed(), served);
}

TEST_F(WhisperDownloadTest, AFileFailingItsCheckIsOneErrorAndNotLoaded) {
  HubDouble hub("clinic-mirror/whisper-tiny.en", kCommit);
  serveTinyEnglish(hub, "tiny.en-tokens.txt");
  BackendUnderTest backend(env(hub));
  ASSERT_TRUE(backend.started());
  passStartWithoutBase(backend);
  ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"tiny"})"));
  auto failed = backend.until([](const json& m) { return isDialog(m, "Whisper model download error"); },
                              std::chrono::minutes(1));
  ASSERT_TRUE(failed) << backend.log();
  EXPECT_TRUE(hasStatus(*failed, "Downloading Whisper model tiny…"));
  EXPECT_FALSE(hasStatus(*failed, "Model loaded — Ready"));
  EXPECT_EQ(std::count_if(failed->begin(), failed->end(), [](const json& m) { return m["type"] == "error"; }), 1);
  EXPECT_NE(failed->back()["message"].get<std::string>().find("tiny.en-tokens.txt"), std::string::npos)
      << failed->back()["message"];
}

// No engine named: Whisper is the default and fetches its model as when named.
TEST_F(WhisperDownloadTest, WithNoEngineNamedWhisperDownloadsItsModelAndTranscribes) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  ASSERT_FALSE(librivoxSamples().empty()) << "install pocketsphinx-testdata";
  HubDouble hub("clinic-mirror/whisper-tiny.en", kCommit);
  serveTinyEnglish(hub);
  auto vars = env(hub);
  vars["ORVANE_STT_ENGINE"] = "";
  BackendUnderTest backend(vars);
  ASSERT_TRUE(backend.started());
  passStartWithoutBase(backend);  // no PocketSphinx here: nothing else transcribes
  ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"tiny"})"));
  auto loaded = backend.until([](const json& m) { return m.value("text", "") == "Model loaded — Ready"; },
                              std::chrono::minutes(2));
  ASSERT_TRUE(loaded) << backend.log();
  EXPECT_TRUE(hasStatus(*loaded, "Downloading Whisper model tiny…"));
  EXPECT_NE(std::find(loaded->begin(), loaded->end(),
                      json{{"type", "engine"}, {"name", "Whisper (tiny)"}, {"model_sizes", true}}),
            loaded->end());
  ASSERT_NO_FATAL_FAILURE(recordsAClipWithinTheWordErrorBound(backend));
}

// A hub nobody answers at: Whisper by default gives way to PocketSphinx with one info message,
// not repeated on Reload; Whisper named stays the download error.
TEST_F(WhisperDownloadTest, AnUnreachableHubLeavesPocketSphinxWithAnInfoOnlyWhenNoEngineWasNamed) {
  ASSERT_EQ(pocketSphinxModelProblem(defaultPocketSphinxModelDir()), "") << "install pocketsphinx-en-us";
  std::string closed;
  {
    HubDouble gone("clinic-mirror/whisper-base.en", kCommit);
    closed = gone.url();
  }
  struct Case {
    const char* engine;
    const char* type;
    const char* title;
    const char* begins;
  };
  const std::vector<Case> cases = {
      {"", "info", "Speech-to-text engine", "Whisper is not used, as its model base could not be downloaded: "},
      {"whisper", "error", "Whisper model download error", "The Whisper model base could not be downloaded: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    HubDouble unused("clinic-mirror/whisper-tiny.en", kCommit);
    auto vars = env(unused);
    vars["ORVANE_STT_ENGINE"] = c.engine;
    vars["ORVANE_WHISPER_HUB_URL"] = closed;
    vars["ORVANE_POCKETSPHINX_MODEL_DIR"] = "";
    BackendUnderTest backend(vars);
    ASSERT_TRUE(backend.started());
    // PocketSphinx's own info ends the start; with Whisper named it follows the error.
    auto started = backend.until([](const json& m) { return m.value("title", "") == "Speech-to-text engine"; });
    ASSERT_TRUE(started) << backend.log();
    std::vector<json> dialogs;
    std::copy_if(started->begin(), started->end(), std::back_inserter(dialogs),
                 [](const json& m) { return m.contains("title") && m["title"] != "Audio capture unavailable"; });
    ASSERT_EQ(dialogs.size(), std::string(c.type) == "info" ? 1u : 2u) << backend.log();
    EXPECT_EQ(dialogs[0]["type"], c.type);
    EXPECT_EQ(dialogs[0]["title"], c.title);
    const std::string message = dialogs[0]["message"];
    EXPECT_EQ(message.rfind(c.begins, 0), 0u) << message;
    EXPECT_NE(std::find(started->begin(), started->end(),
                        json{{"type", "engine"}, {"name", "PocketSphinx"}, {"model_sizes", false}}),
              started->end())
        << backend.log();
    if (std::string(c.type) == "info") {
      EXPECT_NE(message.find("\"hub_url\""), std::string::npos) << message;
      EXPECT_NE(message.find("\"model_dir\""), std::string::npos) << message;
      ASSERT_TRUE(backend.send(R"({"action":"reload_model"})"));
      auto reloaded = backend.untilType("status", "Model loaded — Ready");
      ASSERT_TRUE(reloaded) << backend.log();
      // An answer after that one: the notice, were it said again, would have come before it.
      ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
      auto after = backend.untilType("audio_source_info");
      ASSERT_TRUE(after) << backend.log();
      after->insert(after->end(), reloaded->begin(), reloaded->end());
      EXPECT_TRUE(std::none_of(after->begin(), after->end(), [](const json& m) { return m.contains("title"); }))
          << backend.log();
    }
    EXPECT_EQ(unused.apiRequests(), 0);
  }
}

TEST_F(WhisperDownloadTest, AFolderTheUserNamedIsUsedWithoutAnyRequest) {
  HubDouble hub("clinic-mirror/whisper-tiny.en", kCommit);
  serveTinyEnglish(hub);
  const fs::path named = dir_.path() / "clinic-models";
  fs::create_directories(named);
  BackendUnderTest backend(env(hub, named.string()));
  ASSERT_TRUE(backend.started());
  ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
  ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"tiny"})"));
  auto answered = backend.untilType("record_button");
  ASSERT_TRUE(answered) << backend.log();
  EXPECT_FALSE(hasStatus(*answered, "Downloading Whisper model tiny…"));
  EXPECT_EQ(hub.apiRequests(), 0);
  EXPECT_EQ(hub.bytesServed(), 0u);
}

}  // namespace
}  // namespace orvane::backend::testing

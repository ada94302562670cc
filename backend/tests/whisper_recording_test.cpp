// The backend program with the built-in Whisper engine (tiny.en, exported once into the user's
// cache): it names the engine and size, sends each segment's text while recording read speech
// from a private PulseAudio server, and falls back to PocketSphinx, saying why, without a model.
#include <gtest/gtest.h>

#include "backend_process.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;

class WhisperRecordingTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const fs::path& models) const {
    return {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
            {"PULSE_SERVER", server_.address()},
            {"ORVANE_STT_ENGINE", ""},
            {"ORVANE_STT_PROGRAM", ""},
            {"ORVANE_STT_BASE_URL", ""},
            {"ORVANE_WHISPER_MODEL_DIR", models.string()},
            {"ORVANE_STT_SEGMENT_SECONDS", "8"}};
  }

  TempFolder dir_;
  PrivatePulseServer server_;
};

TEST_F(WhisperRecordingTest, SegmentsArriveWhileRecordingAndTheTextFollowsStop) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  ASSERT_EQ(librivoxSamples().size(), 5u) << "install pocketsphinx-testdata";
  const fs::path english = whisperModelFolder("tiny.en");
  ASSERT_FALSE(english.empty()) << "the tiny.en export failed";
  const fs::path models = english.parent_path();
  BackendUnderTest backend(env(models));
  ASSERT_TRUE(backend.started());
  ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
  ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"tiny"})"));
  auto loaded = backend.untilType("status", "Model loaded — Ready");
  ASSERT_TRUE(loaded) << backend.log();
  const auto engine = std::find_if(loaded->begin(), loaded->end(), [](const json& m) { return m["type"] == "engine"; });
  ASSERT_NE(engine, loaded->end());
  EXPECT_EQ(*engine, (json{{"type", "engine"}, {"name", "Whisper (tiny)"}, {"model_sizes", true}}));
  EXPECT_NE(std::find_if(loaded->begin(), loaded->end(),
                         [](const json& m) { return m["type"] == "status" && m["text"] == "Loading model tiny…"; }),
            loaded->end());
  ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
  ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();

  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  ASSERT_TRUE(backend.untilType("status", "Transcribing as you speak")) << backend.log();
  for (const auto& sample : librivoxSamples()) {
    ASSERT_EQ(server_.play(sample.wav).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  auto stopped = backend.untilType("recording_stopped");
  ASSERT_TRUE(stopped) << backend.log();
  std::vector<json> segments;
  for (const auto& m : *stopped)
    if (m["type"] == "transcription_segment") segments.push_back(m);
  EXPECT_GE(segments.size(), 1u) << "no segment arrived before Stop";
  auto done = backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; },
                            std::chrono::minutes(2));
  ASSERT_TRUE(done) << backend.log();
  for (const auto& m : *done)
    if (m["type"] == "transcription_segment") segments.push_back(m);
  ASSERT_GE(segments.size(), 2u);
  double last = 0;
  std::string joined;
  for (const auto& s : segments) {
    EXPECT_GE(s["start_seconds"].get<double>(), last);
    EXPECT_GT(s["end_seconds"].get<double>(), s["start_seconds"].get<double>());
    EXPECT_TRUE(s["medical"].is_string());
    last = s["end_seconds"].get<double>();
    joined += (joined.empty() ? "" : " ") + s["original"].get<std::string>();
  }
  const std::string text = done->back()["original"];
  EXPECT_EQ(joined, text);
  std::string reference;
  for (const auto& s : librivoxSamples()) reference += s.reference + " ";
  EXPECT_LE(static_cast<double>(wordErrors(reference, text)) / wordsOf(reference).size(), 0.2) << text;
}

TEST_F(WhisperRecordingTest, WithoutAModelPocketSphinxTranscribesAndTheUserIsToldWhy) {
  BackendUnderTest backend(env(dir_.path() / "no-models"));
  ASSERT_TRUE(backend.started());
  ASSERT_TRUE(backend.send(R"({"action":"set_model","model":"base"})"));
  auto info = backend.untilType("info");
  ASSERT_TRUE(info) << backend.log();
  const auto engine = std::find_if(info->begin(), info->end(), [](const json& m) { return m["type"] == "engine"; });
  ASSERT_NE(engine, info->end());
  EXPECT_EQ((*engine)["name"], "PocketSphinx");
  const std::string message = info->back()["message"];
  EXPECT_EQ(message.rfind("Whisper is not used, as there is no Whisper model in " + (dir_.path() / "no-models").string(), 0),
            0u)
      << message;
  EXPECT_NE(message.find("ORVANE_WHISPER_MODEL_DIR"), std::string::npos) << message;
}

}  // namespace
}  // namespace orvane::backend::testing

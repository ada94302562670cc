// The built-in engine transcribing while the backend program records: real read speech played
// into a private PulseAudio server, the transcript after Stop compared with decoding the finished
// recording in one go.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "backend_process.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "wav_file.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class LiveTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
    ASSERT_EQ(pocketSphinxModelProblem(defaultPocketSphinxModelDir()), "") << "install pocketsphinx-en-us";
    ASSERT_EQ(librivoxSamples().size(), 5u) << "install pocketsphinx-testdata";
  }

  std::map<std::string, std::string> env(const std::string& backlogSeconds) const {
    return {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
            {"PULSE_SERVER", server_.address()},
            {"ORVANE_STT_ENGINE", "pocketsphinx"},
            {"ORVANE_STT_PROGRAM", ""},
            {"ORVANE_STT_BASE_URL", ""},
            {"ORVANE_POCKETSPHINX_MODEL_DIR", ""},
            {"ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", backlogSeconds}};
  }

  TempFolder dir_;
  PrivatePulseServer server_;
};

// Word error rate in points of `hypothesis` against `reference`.
double werPoints(const std::string& reference, const std::string& hypothesis) {
  const auto words = wordsOf(reference).size();
  return words ? 100.0 * static_cast<double>(wordErrors(reference, hypothesis)) / static_cast<double>(words) : 0.0;
}

TEST_F(LiveTranscriptionTest, TheTextIsReadySoonAfterStopAndMatchesTheWholeRecording) {
  struct Case {
    const char* name;
    std::string backlogSeconds;  // empty: the default
    int rounds;                  // times the librivox set is played
    bool soonAfterStop;
  };
  const Case cases[] = {
      {"decoding while recording, about two minutes", "", 4, true},
      {"no decoding while recording: all of it after Stop", "0", 1, false},
  };
  PocketSphinxEngine wholeFile({defaultPocketSphinxModelDir()});
  ASSERT_EQ(wholeFile.prepare("base"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackendUnderTest backend(env(c.backlogSeconds));
    ASSERT_TRUE(backend.started());
    ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
    // System audio alone: the test microphone's tone would only make the speech harder to hear.
    ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
    ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();

    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    ASSERT_TRUE(backend.untilType("recording_started")) << backend.log();
    const auto t0 = Clock::now();
    for (int round = 0; round < c.rounds; ++round)
      for (const auto& sample : librivoxSamples()) {
        ASSERT_EQ(server_.play(sample.wav).wait(), 0);
        std::this_thread::sleep_for(700ms);
      }
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    const auto stop = Clock::now();
    const double wall = std::chrono::duration<double>(stop - t0).count();

    auto stopped = backend.untilType("recording_files");
    ASSERT_TRUE(stopped) << backend.log();
    const json files = stopped->back();
    // While recording, the status line says whether the text is coming as the visit goes.
    const bool saidLive = std::any_of(stopped->begin(), stopped->end(), [](const json& m) {
      return m.value("type", "") == "status" && m.value("text", "") == "Transcribing as you speak";
    });
    EXPECT_EQ(saidLive, c.soonAfterStop);
    auto done = backend.untilType("transcription_done");
    ASSERT_TRUE(done) << backend.log();
    const double afterStop = std::chrono::duration<double>(Clock::now() - stop).count();
    RecordProperty(std::string(c.name) + " seconds after Stop", std::to_string(afterStop));
    // A hang guard against transcribing the whole recording after Stop; how fast is the benchmark's.
    if (c.soonAfterStop) EXPECT_LT(afterStop, 10.0);
    ASSERT_TRUE(backend.untilType("status", "Ready")) << backend.log();

    // Every file is whole, however the recogniser fared.
    const double duration = files["duration_seconds"];
    EXPECT_NEAR(duration, wall, 0.7);
    for (const char* key : {"mixed_path", "system_path"}) {
      const auto wav = readWav(files[key].get<std::string>());
      EXPECT_TRUE(wav.consistent()) << key;
      EXPECT_NEAR(wav.seconds(), duration, 0.5) << key;
    }

    // The same text as decoding the finished recording: within a point of word error rate.
    const std::string live = done->back()["original"];
    const TextOrError whole = wholeFile.transcribe(files["mixed_path"].get<std::string>(), "base", "en",
                                                   [](int) { return true; });
    ASSERT_TRUE(whole.ok()) << whole.error;
    std::string reference;
    for (int round = 0; round < c.rounds; ++round)
      for (const auto& sample : librivoxSamples()) reference += sample.reference + " ";
    EXPECT_NEAR(werPoints(reference, live), werPoints(reference, whole.text), 1.0)
        << "while recording: " << live << "\nwhole file: " << whole.text;
    EXPECT_LE(werPoints(whole.text, live), 1.0) << live;
    EXPECT_GE(wordsOf(live).size(), wordsOf(reference).size() / 2) << live;
    const std::string log = backend.logHolding("100%|");
    EXPECT_NE(log.find("100%|"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace orvane::backend::testing

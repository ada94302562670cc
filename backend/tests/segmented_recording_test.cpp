// The backend program recording read speech from a private PulseAudio server while a scripted
// command engine transcribes it by segments: the segments go while recording, the text follows
// soon after Stop, and an engine slower than the recording falls back without losing audio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <numeric>
#include <sstream>

#include "backend_process.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "wav_file.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class SegmentedRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
    ASSERT_EQ(librivoxSamples().size(), 5u) << "install pocketsphinx-testdata";
  }

  // A program that notes each segment's length in `calls`, takes `slowness` times that length,
  // and answers with its number of samples.
  fs::path program(const std::string& slowness) const {
    const fs::path path = dir_.path() / "stt";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "samples=$(( ($(wc -c < \"$1\") - 44) / 2 ))\n"
                        << "echo $samples >> '" << calls().string() << "'\n"
                        << "ms=$(( samples * " << slowness << " / 16000 ))\n"
                        << "[ $ms -gt 0 ] && sleep $(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))\n"
                        << "echo $samples\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  fs::path calls() const { return dir_.path() / "calls"; }

  std::vector<std::uint64_t> numbersIn(const fs::path& file) const {
    std::ifstream in(file);
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t n; in >> n;) numbers.push_back(n);
    return numbers;
  }

  TempFolder dir_;
  PrivatePulseServer server_;
};

TEST_F(SegmentedRecordingTest, SegmentsGoWhileRecordingAndTheTextIsWhole) {
  struct Case {
    const char* name;
    std::string slowness;  // the program's time per segment, in thousandths of its length
    bool keepsUp;
  };
  const Case cases[] = {
      {"an engine that keeps up", "0", true},
      {"an engine slower than the recording", "1500", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(calls());
    BackendUnderTest backend({{"XDG_DATA_HOME", (dir_.path() / "data").string()},
                              {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
                              {"PULSE_SERVER", server_.address()},
                              {"ORVANE_STT_ENGINE", "command"},
                              {"ORVANE_STT_PROGRAM", program(c.slowness).string()},
                              {"ORVANE_STT_ARGS", R"(["{audio}"])"},
                              {"ORVANE_STT_BASE_URL", ""},
                              {"ORVANE_STT_SEGMENT_SECONDS", "4"},
                              {"ORVANE_STT_SEGMENT_BACKLOG_SECONDS", "6"}});
    ASSERT_TRUE(backend.started());
    ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
    ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
    ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();

    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    auto started = backend.untilType("status", "Transcribing as you speak");
    ASSERT_TRUE(started) << backend.log();
    for (const auto& sample : librivoxSamples()) {
      ASSERT_EQ(server_.play(sample.wav).wait(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    const auto sentWhileRecording = numbersIn(calls()).size();
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    const auto stop = Clock::now();
    auto stopped = backend.untilType("recording_files");
    ASSERT_TRUE(stopped) << backend.log();
    const bool fellBehind = std::any_of(stopped->begin(), stopped->end(), [](const json& m) {
      return m.value("type", "") == "status" && m.value("text", "").find("fell behind") != std::string::npos;
    });
    EXPECT_EQ(fellBehind, !c.keepsUp);
    // About 30 s of speech in segments of 2 to 4 s: most went while recording when the engine
    // keeps up, some when it does not.
    EXPECT_GE(sentWhileRecording, c.keepsUp ? 4u : 1u);

    auto done = backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; },
                              std::chrono::minutes(2));
    ASSERT_TRUE(done) << backend.log();
    // A hang guard against transcribing the whole recording after Stop; how fast is the benchmark's.
    if (c.keepsUp) EXPECT_LT(std::chrono::duration<double>(Clock::now() - stop).count(), 10.0);
    ASSERT_TRUE(backend.untilType("status", "Ready")) << backend.log();

    // Every sample of the recording went to the engine once, in segments of at most 4 s.
    const auto mixed = readWav(stopped->back()["mixed_path"].get<std::string>());
    EXPECT_TRUE(mixed.consistent());
    std::istringstream text(done->back()["original"].get<std::string>());
    std::uint64_t answered = 0;
    for (std::uint64_t n; text >> n;) answered += n;
    EXPECT_EQ(answered, mixed.samples.size());
    const auto given = numbersIn(calls());
    EXPECT_EQ(std::accumulate(given.begin(), given.end(), std::uint64_t{0}), mixed.samples.size());
    for (auto n : given) EXPECT_LE(n, 4u * 16000);
    // No segment file is left beside the recording.
    const fs::path folder = fs::path(stopped->back()["mixed_path"].get<std::string>()).parent_path();
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().rfind("segment-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(SegmentedRecordingTest, ASegmentThatKeepsFailingIsNamedAndTheRestsTextArrives) {
  // The second segment fails every time it is tried; the others answer with their length.
  const fs::path path = dir_.path() / "stt";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "case \"$1\" in *segment-000002.wav) echo 'the service broke' >&2; exit 3;; esac\n"
                      << "echo $(( ($(wc -c < \"$1\") - 44) / 2 ))\n";
  ::chmod(path.c_str(), 0755);
  BackendUnderTest backend({{"XDG_DATA_HOME", (dir_.path() / "data").string()},
                            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
                            {"PULSE_SERVER", server_.address()},
                            {"ORVANE_STT_ENGINE", "command"},
                            {"ORVANE_STT_PROGRAM", path.string()},
                            {"ORVANE_STT_ARGS", R"(["{audio}"])"},
                            {"ORVANE_STT_BASE_URL", ""},
                            {"ORVANE_STT_SEGMENT_SECONDS", "4"}});
  ASSERT_TRUE(backend.started());
  ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
  ASSERT_TRUE(backend.send(R"({"action":"set_audio_source","source":"system"})"));
  ASSERT_TRUE(backend.untilType("audio_source_info")) << backend.log();
  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  ASSERT_TRUE(backend.untilType("status", "Transcribing as you speak")) << backend.log();
  for (const auto& sample : librivoxSamples()) {
    ASSERT_EQ(server_.play(sample.wav).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  auto stopped = backend.untilType("recording_files");
  ASSERT_TRUE(stopped) << backend.log();
  const fs::path mixedPath = stopped->back()["mixed_path"].get<std::string>();

  auto closing = backend.untilType("status", "Ready");
  ASSERT_TRUE(closing) << backend.log();
  std::vector<std::string> types;
  // Segments' texts may still arrive after Stop; the ending is what this test is about.
  for (const auto& m : *closing)
    if (m.value("type", "") != "progress" && m.value("type", "") != "transcription_segment")
      types.push_back(m.value("type", ""));
  EXPECT_EQ(types, (std::vector<std::string>{"status", "transcription_done", "error", "status"}));
  const json* done = nullptr;
  const json* error = nullptr;
  for (const auto& m : *closing) {
    if (m.value("type", "") == "transcription_done") done = &m;
    if (m.value("type", "") == "error") error = &m;
  }
  ASSERT_TRUE(done && error) << backend.log();
  // The others' text, in order; only the failed stretch is missing.
  std::istringstream text((*done)["original"].get<std::string>());
  std::vector<std::uint64_t> answered;
  for (std::uint64_t n; text >> n;) answered.push_back(n);
  const auto mixed = readWav(mixedPath);
  ASSERT_GE(answered.size(), 2u) << (*done)["original"];
  const std::uint64_t got = std::accumulate(answered.begin(), answered.end(), std::uint64_t{0});
  EXPECT_LT(got, mixed.samples.size());
  EXPECT_GT(got, mixed.samples.size() / 2);
  EXPECT_EQ((*error)["title"], "Transcription incomplete");
  const std::string message = (*error)["message"];
  EXPECT_NE(message.find("could not be transcribed"), std::string::npos) << message;
  EXPECT_NE(message.find("the service broke"), std::string::npos) << message;
  EXPECT_NE(message.find(mixedPath.string()), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(mixedPath));
}

}  // namespace
}  // namespace orvane::backend::testing

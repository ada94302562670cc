// Recording end to end: the backend program spoken to over its standard streams, recording from a
// private PulseAudio server while speech plays, and transcribing with a scripted command engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "backend_process.h"
#include "pulse_server.h"
#include "wav_file.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSaid = "The patient had a heart attack and has high blood pressure.";

class RecordingFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
    // Stands in for a speech-to-text tool: progress on its error stream, the text on its output,
    // and it insists on being given a WAV file with samples in it.
    const fs::path program = dir_.path() / "stt";
    std::ofstream(program) << "#!/bin/sh\n"
                              "for p in 10 50 90; do echo \"progress = $p%\" >&2; done\n"
                              "head -c 4 \"$1\" | grep -q RIFF || exit 4\n"
                              "[ $(stat -c %s \"$1\") -gt 1000 ] || exit 5\n"
                              "echo '"
                           << kSaid << "'\n";
    ::chmod(program.c_str(), 0755);
    std::ofstream(dir_.path() / "backend.json")
        << json{{"engine", "command"}, {"command", {{"program", program.string()}, {"args", json::array({"{audio}"})}}}}.dump();
    ASSERT_EQ(run({"espeak-ng", "-w", speech().string(), kSaid}), 0);
  }

  std::map<std::string, std::string> env() const {
    return {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
            {"PULSE_SERVER", server_.address()},
            {"ORVANE_STT_ENGINE", ""},
            {"ORVANE_STT_PROGRAM", ""},
            {"ORVANE_POCKETSPHINX_MODEL_DIR", (dir_.path() / "no-model").string()}};
  }

  // The last message of this type among these, or null.
  static const json* lastOfType(const std::vector<json>& messages, const std::string& type) {
    const json* found = nullptr;
    for (const auto& m : messages)
      if (m["type"] == type) found = &m;
    return found;
  }

  fs::path speech() const { return dir_.path() / "speech.wav"; }

  // Start-up ends with the description of the devices to record.
  void startUp(BackendUnderTest& backend) {
    ASSERT_TRUE(backend.started());
    auto messages = backend.untilType("audio_source_info");
    ASSERT_TRUE(messages) << backend.log();
    EXPECT_EQ(messages->back()["text"], "System audio: Test-Output \xC2\xB7 Microphone: Test-Microphone");
    const json* button = lastOfType(*messages, "record_button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ((*button)["enabled"], true);
  }

  // The recording files the program wrote so far (it may not have said where yet).
  std::vector<fs::path> recordedFiles() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "data"))
      if (entry.path().extension() == ".wav") found.push_back(entry.path());
    return found;
  }

  TempFolder dir_;
  PrivatePulseServer server_;
};

TEST_F(RecordingFlowTest, RecordsTheSpeechAndTranscribesIt) {
  BackendUnderTest backend(env());
  startUp(backend);

  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  auto started = backend.untilType("recording_started");
  ASSERT_TRUE(started) << backend.log();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(started->back(), (json{{"type", "recording_started"},
                                   {"source", "system+mic"},
                                   {"native_capture", true},
                                   {"capture_engine", "PulseAudio"}}));
  EXPECT_EQ(server_.play(speech()).wait(), 0);

  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  auto stopped = backend.untilType("recording_files");
  ASSERT_TRUE(stopped) << backend.log();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto types = typesOf(*stopped);
  EXPECT_NE(std::find(types.begin(), types.end(), "recording_stopped"), types.end());
  const json files = stopped->back();
  const double duration = files["duration_seconds"];
  EXPECT_NEAR(duration, wall, 0.5);
  for (const char* key : {"mixed_path", "system_path", "mic_path"}) {
    const fs::path path = files[key].get<std::string>();
    EXPECT_TRUE(path.string().starts_with((dir_.path() / "data").string())) << path;
    const auto wav = readWav(path);
    EXPECT_TRUE(wav.consistent()) << key;
    EXPECT_NEAR(wav.seconds(), duration, 0.5) << key;
    EXPECT_GT(wav.rms(), 300) << key;
  }

  auto done = backend.untilType("transcription_done");
  ASSERT_TRUE(done) << backend.log();
  const json* transcription = lastOfType(*done, "transcription_done");
  ASSERT_NE(transcription, nullptr);
  EXPECT_EQ((*transcription)["original"], kSaid);
  const std::string medical = (*transcription)["medical"];
  EXPECT_NE(medical.find("myocardial infarction"), std::string::npos) << medical;
  EXPECT_NE(medical.find("hypertension"), std::string::npos) << medical;
  // The engine's progress reaches the error stream as text bars the shell reads.
  const std::string log = backend.logHolding("100%|");
  for (const char* bar : {"50%|", "100%|"}) EXPECT_NE(log.find(bar), std::string::npos) << bar << " in " << log;
}

TEST_F(RecordingFlowTest, EachSourceRecordsItsOwnInputs) {
  struct Case {
    const char* source;
    bool system, mic;
  };
  const Case cases[] = {{"system", true, false}, {"microphone", false, true}, {"system+mic", true, true}};
  BackendUnderTest backend(env());
  startUp(backend);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(backend.send(json{{"action", "set_audio_source"}, {"source", c.source}}.dump()));
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    auto started = backend.untilType("recording_started");
    ASSERT_TRUE(started) << backend.log();
    EXPECT_EQ(started->back()["source"], c.source);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    auto stopped = backend.untilType("recording_files");
    ASSERT_TRUE(stopped) << backend.log();
    const json files = stopped->back();
    EXPECT_GT(readWav(files["mixed_path"].get<std::string>()).seconds(), 0.5);
    EXPECT_EQ(readWav(files["system_path"].get<std::string>()).samples.empty(), !c.system);
    EXPECT_EQ(readWav(files["mic_path"].get<std::string>()).samples.empty(), !c.mic);
    ASSERT_TRUE(backend.untilType("transcription_done")) << backend.log();
  }
}

TEST_F(RecordingFlowTest, AMicrophoneUnpluggedMidRecordingIsReportedAndTheFilesKept) {
  BackendUnderTest backend(env());
  startUp(backend);
  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  ASSERT_TRUE(backend.untilType("recording_started")) << backend.log();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server_.unplugMic());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
  auto stopped = backend.untilType("recording_files");
  ASSERT_TRUE(stopped) << backend.log();
  const json* dialog = lastOfType(*stopped, "error");
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE((*dialog)["message"].get<std::string>().find("Microphone"), std::string::npos) << *dialog;
  const auto wav = readWav(stopped->back()["mixed_path"].get<std::string>());
  EXPECT_TRUE(wav.consistent());
  EXPECT_GT(wav.seconds(), 0.5);
}

TEST_F(RecordingFlowTest, AProgramKilledMidRecordingLeavesPlayableFiles) {
  {
    BackendUnderTest backend(env());
    startUp(backend);
    ASSERT_TRUE(backend.send(R"({"action":"toggle_recording"})"));
    ASSERT_TRUE(backend.untilType("recording_started")) << backend.log();
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(::kill(backend.pid(), SIGKILL), 0);
  }
  const auto files = recordedFiles();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& path : files) {
    const auto wav = readWav(path);
    ASSERT_TRUE(wav.headerOk) << path;
    EXPECT_EQ(wav.riffSize, wav.dataSize + 36) << path;
    EXPECT_GE(wav.fileSize, 44u + wav.dataSize) << path;
    // The sizes are brought up to date every second: at most about the last one is not counted.
    EXPECT_GE(wav.seconds(), 1.0) << path;
  }
}

}  // namespace
}  // namespace orvane::backend::testing

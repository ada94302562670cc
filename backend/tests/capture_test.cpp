// Recording through a real (private) PulseAudio server: speech made with espeak-ng plays into the
// server's null sink while the capture records that sink's monitor; a sine source is the microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/capture.h"
#include "capture/pulse_capture.h"
#include "pulse_server.h"
#include "wav_file.h"

namespace orvane::backend {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulseServer;
using testing::readWav;
using testing::TempFolder;
using testing::WavFile;

// Quiet room noise stays far below this; speech and the test tone are far above it.
constexpr double kAudibleRms = 300;

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class CaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    speechFolder_ = new TempFolder;
    ASSERT_EQ(testing::run({"espeak-ng", "-w", speech().string(),
                            "The patient reports mild chest pain since yesterday evening."}),
              0);
  }
  static void TearDownTestSuite() {
    delete speechFolder_;
    speechFolder_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start"; }

  static std::filesystem::path speech() { return speechFolder_->path() / "speech.wav"; }

  // Records `source` while the speech plays (and a little after), checking every file's header.
  struct Result {
    bool stopped;
    std::string error;
    RecordingFiles files;
    double wallSeconds;
    WavFile mixed, system, mic;
  };
  Result recordWhileSpeaking(AudioSource source) {
    Result r{};
    std::string error;
    EXPECT_TRUE(capture_->start(source, folder_.path(), error)) << error;
    EXPECT_TRUE(capture_->recording());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.play(speech()).wait(), 0);
    std::this_thread::sleep_for(300ms);
    r.stopped = capture_->stop(r.files, r.error);
    r.wallSeconds = secondsSince(started);
    EXPECT_FALSE(capture_->recording());
    r.mixed = readWav(r.files.mixed);
    r.system = readWav(r.files.system);
    r.mic = readWav(r.files.mic);
    return r;
  }

  TempFolder folder_;
  PrivatePulseServer server_;
  std::unique_ptr<Capture> capture_ = makePulseCapture();
  static TempFolder* speechFolder_;
};

TempFolder* CaptureTest::speechFolder_ = nullptr;

TEST_F(CaptureTest, RecordsEachSourceIntoThreeValidFilesOfTheRightLength) {
  struct Case {
    AudioSource source;
    bool system, mic;  // which inputs are recorded
  };
  const Case cases[] = {
      {AudioSource::System, true, false},
      {AudioSource::Microphone, false, true},
      {AudioSource::SystemAndMic, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    const Result r = recordWhileSpeaking(c.source);
    ASSERT_TRUE(r.stopped) << r.error;
    EXPECT_EQ(r.files.mixed.parent_path(), folder_.path());
    for (const WavFile* wav : {&r.mixed, &r.system, &r.mic}) {
      EXPECT_TRUE(wav->consistent());
      EXPECT_EQ(wav->sampleRate, 16000u);
    }
    EXPECT_NEAR(r.files.durationSeconds, r.wallSeconds, 0.5);
    EXPECT_DOUBLE_EQ(r.files.durationSeconds, r.mixed.seconds());
    EXPECT_GT(r.mixed.rms(), kAudibleRms);
    // An input that is not recorded leaves a valid file with no samples.
    if (c.system) {
      EXPECT_NEAR(r.system.seconds(), r.wallSeconds, 0.5);
      EXPECT_GT(r.system.rms(), kAudibleRms);
    } else {
      EXPECT_TRUE(r.system.samples.empty());
    }
    if (c.mic) {
      EXPECT_NEAR(r.mic.seconds(), r.wallSeconds, 0.5);
      EXPECT_GT(r.mic.rms(), kAudibleRms);
    } else {
      EXPECT_TRUE(r.mic.samples.empty());
    }
    // A single input is the mixed track as it is.
    if (c.system != c.mic) {
      EXPECT_EQ(r.mixed.samples, c.system ? r.system.samples : r.mic.samples);
    }
  }
}

TEST_F(CaptureTest, SpeechReachesTheSystemTrackOnlyWhilePlaying) {
  std::string error;
  ASSERT_TRUE(capture_->start(AudioSource::System, folder_.path(), error)) << error;
  std::this_thread::sleep_for(1s);  // silence first
  EXPECT_EQ(server_.play(speech()).wait(), 0);
  RecordingFiles files;
  ASSERT_TRUE(capture_->stop(files, error)) << error;
  const auto wav = readWav(files.system);
  ASSERT_GT(wav.samples.size(), 16000u);
  WavFile before = wav;
  before.samples.resize(12000);  // the first 0.75 s
  EXPECT_LT(before.rms(), 50);
  EXPECT_GT(wav.rms(), kAudibleRms);
}

TEST_F(CaptureTest, DescribesTheDefaultDevicesForEachSource) {
  struct Case {
    AudioSource source;
    const char* text;
  };
  const Case cases[] = {
      {AudioSource::SystemAndMic, "System audio: Test-Output \xC2\xB7 Microphone: Test-Microphone"},
      {AudioSource::System, "System audio: Test-Output"},
      {AudioSource::Microphone, "Microphone: Test-Microphone"},
  };
  for (const auto& c : cases) {
    std::string text, error;
    EXPECT_TRUE(capture_->describeDevices(c.source, text, error)) << error;
    EXPECT_EQ(text, c.text);
  }
  EXPECT_EQ(capture_->engineName(), "PulseAudio");
  EXPECT_TRUE(capture_->nativeCapture());
}

TEST_F(CaptureTest, AMicrophoneUnpluggedMidRecordingEndsItAndKeepsTheFiles) {
  std::string error;
  ASSERT_TRUE(capture_->start(AudioSource::SystemAndMic, folder_.path(), error)) << error;
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(server_.unplugMic());
  std::this_thread::sleep_for(1s);
  RecordingFiles files;
  EXPECT_FALSE(capture_->stop(files, error));
  EXPECT_NE(error.find("Microphone (Test-Microphone) is no longer available"), std::string::npos) << error;
  EXPECT_FALSE(capture_->recording());
  for (const auto& path : {files.mixed, files.system, files.mic}) {
    const auto wav = readWav(path);
    EXPECT_TRUE(wav.consistent()) << path;
    EXPECT_GT(wav.seconds(), 0.5) << path;  // what came before the unplugging stays
    EXPECT_LT(wav.seconds(), 1.6) << path;  // and nothing is written after it
  }
  // The next recording finds the microphone gone and says so.
  EXPECT_FALSE(capture_->start(AudioSource::Microphone, folder_.path(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(capture_->start(AudioSource::System, folder_.path(), error)) << error;
  EXPECT_TRUE(capture_->stop(files, error)) << error;
}

TEST_F(CaptureTest, TheServerGoingAwayMidRecordingEndsItAndKeepsTheFiles) {
  std::string error;
  ASSERT_TRUE(capture_->start(AudioSource::SystemAndMic, folder_.path(), error)) << error;
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(kill(server_.pid(), SIGKILL), 0);
  std::this_thread::sleep_for(500ms);
  RecordingFiles files;
  EXPECT_FALSE(capture_->stop(files, error));
  EXPECT_NE(error.find("audio server went away"), std::string::npos) << error;
  const auto wav = readWav(files.mixed);
  EXPECT_TRUE(wav.consistent());
  EXPECT_GT(wav.seconds(), 0.5);
}

TEST_F(CaptureTest, OneRecordingAtATime) {
  std::string error;
  RecordingFiles files;
  EXPECT_FALSE(capture_->stop(files, error));
  EXPECT_EQ(error, "Not recording.");
  ASSERT_TRUE(capture_->start(AudioSource::System, folder_.path(), error)) << error;
  EXPECT_FALSE(capture_->start(AudioSource::System, folder_.path(), error));
  EXPECT_EQ(error, "A recording is already running.");
  EXPECT_TRUE(capture_->stop(files, error)) << error;
}

TEST_F(CaptureTest, AFolderThatCannotBeWrittenIsAnError) {
  std::string error;
  EXPECT_FALSE(capture_->start(AudioSource::System, folder_.path() / "missing", error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_FALSE(capture_->recording());
}

TEST(CaptureWithoutServer, EveryAttemptFailsWithAClearText) {
  const char* addresses[] = {"unix:/nonexistent/native", "tcp:127.0.0.1:1"};
  for (const char* address : addresses) {
    testing::EnvOverride env("PULSE_SERVER", address);
    TempFolder folder;
    auto capture = makePulseCapture();
    std::string text, error;
    EXPECT_FALSE(capture->describeDevices(AudioSource::SystemAndMic, text, error));
    EXPECT_EQ(error.rfind("Cannot reach the audio server (PulseAudio)", 0), 0u) << error;
    error.clear();
    EXPECT_FALSE(capture->start(AudioSource::Microphone, folder.path(), error));
    EXPECT_EQ(error.rfind("Cannot reach the audio server (PulseAudio)", 0), 0u) << error;
    EXPECT_FALSE(capture->recording());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
}

}  // namespace
}  // namespace orvane::backend

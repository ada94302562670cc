// The built-in engine on real recorded speech (Debian's pocketsphinx-testdata) and on bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <thread>

#include "capture/wav_writer.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "model_copy.h"
#include "speech_corpus.h"
#include "support/temp_dir.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;
using testing::copyOfShippedModel;
using testing::librivoxSamples;
using testing::wordErrors;
using testing::wordsOf;

using namespace std::chrono_literals;

PocketSphinxSettings shipped() { return {defaultPocketSphinxModelDir()}; }

// The backend's model check, through a script that notes each start in `log` first.
ModelCheck countedCheck(const fs::path& dir, const fs::path& log, std::chrono::seconds timeout) {
  const fs::path script = dir / "check.sh";
  std::ofstream(script) << "#!/bin/sh\necho started >> '" << log.string() << "'\nexec '" << ORVANE_BACKEND_PROGRAM
                        << "' \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  return {script, timeout};
}

std::size_t checksIn(const fs::path& log) {
  std::ifstream in(log);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Writes a 16 kHz mono WAV file holding `samples`.
fs::path writeWav(const fs::path& path, const std::vector<std::int16_t>& samples, std::uint32_t rate = 16000) {
  std::ofstream out(path, std::ios::binary);
  out << wavHeader(rate, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
  return path;
}

// Transcribes, recording every percentage reported.
TextOrError run(const PocketSphinxEngine& engine, const fs::path& wav, std::vector<int>* seen = nullptr,
                const std::string& language = "en") {
  return engine.transcribe(wav, "base", language, [&](int percent) {
    if (seen) seen->push_back(percent);
    return true;
  });
}

class PocketSphinxEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(pocketSphinxModelProblem(defaultPocketSphinxModelDir()), "") << "install pocketsphinx-en-us";
    ASSERT_TRUE(fs::exists(testing::kSpeechTestData)) << "install pocketsphinx-testdata";
    engine_ = new PocketSphinxEngine(shipped());
    ASSERT_EQ(engine_->prepare("base"), "");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  static PocketSphinxEngine* engine_;
  orvane::testing::TempDir dir_;
};
PocketSphinxEngine* PocketSphinxEngineTest::engine_ = nullptr;

TEST_F(PocketSphinxEngineTest, RecognisesRealSpeechWithinAWordErrorBound) {
  // A broken feed (wrong sample rate, byte order, lost pieces) makes nonsense of every sentence;
  // the engine itself gets about one word in five wrong on this set.
  const auto samples = librivoxSamples();
  ASSERT_EQ(samples.size(), 5u);
  std::size_t errors = 0, words = 0;
  for (const auto& sample : samples) {
    std::vector<int> seen;
    const TextOrError result = run(*engine_, sample.wav, &seen);
    ASSERT_TRUE(result.ok()) << result.error;
    errors += wordErrors(sample.reference, result.text);
    words += wordsOf(sample.reference).size();
    RecordProperty(sample.wav.filename().string(), result.text);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
  }
  const double wer = static_cast<double>(errors) / static_cast<double>(words);
  EXPECT_LT(wer, 0.40) << errors << " errors in " << words << " words";
}

TEST_F(PocketSphinxEngineTest, ARecordingsTranscriptDoesNotDependOnEarlierRecordings) {
  // The recogniser adapts to what it hears; each recording starts from the loaded state.
  const auto samples = librivoxSamples();
  const std::string first = run(*engine_, samples[0].wav).text;
  for (std::size_t i = 1; i < samples.size(); ++i) ASSERT_TRUE(run(*engine_, samples[i].wav).ok());
  EXPECT_EQ(run(*engine_, samples[0].wav).text, first);
}

TEST_F(PocketSphinxEngineTest, RawSpeechInAWavFileOfOurOwn) {
  // goforward.raw: headerless little-endian samples, as our recorder writes them behind a header.
  std::ifstream in(testing::kSpeechTestData / "goforward.raw", std::ios::binary);
  std::vector<std::int16_t> samples;
  for (int lo, hi; (lo = in.get()) != EOF && (hi = in.get()) != EOF;)
    samples.push_back(static_cast<std::int16_t>(lo | hi << 8));
  ASSERT_GT(samples.size(), 16000u);
  const TextOrError result = run(*engine_, writeWav(dir_.path() / "goforward.wav", samples));
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_LE(wordErrors("go forward ten meters", result.text), 2u) << result.text;
}

TEST_F(PocketSphinxEngineTest, BadRecordingsGiveAClearAnswerAndAreLeftAlone) {
  std::mt19937 random(7);
  std::vector<std::int16_t> clipped(16000 * 5);
  for (auto& s : clipped) s = random() % 2 ? 32767 : -32768;
  struct Case {
    const char* name;
    fs::path file;
    bool ok;
    const char* errorPart;
  };
  const fs::path notWav = dir_.path() / "notes.wav";
  std::ofstream(notWav) << "this is not audio";
  const Case cases[] = {
      {"zero length", writeWav(dir_.path() / "empty.wav", {}), true, ""},
      {"pure silence", writeWav(dir_.path() / "silence.wav", std::vector<std::int16_t>(16000 * 5)), true, ""},
      {"clipped noise", writeWav(dir_.path() / "noise.wav", clipped), true, ""},
      {"another sample rate", writeWav(dir_.path() / "rate.wav", std::vector<std::int16_t>(8000), 8000), false,
       "is not 16 kHz 16-bit mono PCM"},
      {"not a WAV file", notWav, false, "is not a WAV file"},
      {"missing", dir_.path() / "gone.wav", false, "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    const auto sizeBefore = fs::file_size(c.file, ec);
    const TextOrError result = run(*engine_, c.file);
    EXPECT_EQ(result.ok(), c.ok) << result.error;
    if (c.ok) EXPECT_LE(wordsOf(result.text).size(), 15u) << result.text;
    else EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
    if (!ec) EXPECT_EQ(fs::file_size(c.file), sizeBefore);
  }
  // Silence holds no words at all.
  EXPECT_EQ(run(*engine_, dir_.path() / "silence.wav").text, "");
}

TEST_F(PocketSphinxEngineTest, AThreeHourRecordingIsReadInPieces) {
  // Three hours of silence in a sparse file: 345 MB that take no disk space; the engine streams it.
  const fs::path path = dir_.path() / "long.wav";
  const std::uint64_t bytes = 3ull * 3600 * 16000 * 2;
  {
    std::ofstream out(path, std::ios::binary);
    out << wavHeader(16000, static_cast<std::uint32_t>(bytes));
  }
  fs::resize_file(path, kWavHeaderBytes + bytes);
  std::vector<int> seen;
  const TextOrError result = run(*engine_, path, &seen);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "");
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(fs::file_size(path), kWavHeaderBytes + bytes);
}

TEST_F(PocketSphinxEngineTest, StoppingAbandonsTheTranscription) {
  const auto samples = librivoxSamples();
  int calls = 0;
  const TextOrError result = engine_->transcribe(samples.front().wav, "base", "en", [&](int) { return ++calls < 3; });
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(calls, 3);
  // The recogniser is ready for the next one.
  EXPECT_TRUE(run(*engine_, samples.back().wav).ok());
}

TEST_F(PocketSphinxEngineTest, OtherLanguagesAreRefusedPlainly) {
  const TextOrError result = run(*engine_, librivoxSamples().front().wav, nullptr, "de");
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.error.find("English only"), std::string::npos) << result.error;
  EXPECT_TRUE(run(*engine_, librivoxSamples().front().wav, nullptr, "en-US").ok());
}

TEST_F(PocketSphinxEngineTest, TranscribingWhileRecordingGivesTheWholeFilesText) {
  // The capture's blocks (100 ms) come faster than speech, to keep the test short; the file is
  // written ahead, as the capture writes each block before handing it over.
  const std::vector<std::int16_t> samples = testing::librivoxRecording();
  const fs::path wav = writeWav(dir_.path() / "recording.wav", samples);
  const TextOrError whole = run(*engine_, wav);
  ASSERT_TRUE(whole.ok()) << whole.error;
  ASSERT_GE(wordsOf(whole.text).size(), 40u) << whole.text;
  const std::size_t pieces = (samples.size() + 2047) / 2048;

  struct Case {
    const char* name;
    int backlogSeconds;
    std::chrono::milliseconds pieceDelay;  // makes the recogniser this much slower per 128 ms piece
    std::chrono::milliseconds blockPace;   // between two 100 ms blocks
    bool keepsUp;
  };
  const Case cases[] = {
      {"a recogniser that keeps up", 60, 0ms, 50ms, true},
      {"a recogniser slower than speech", 2, 300ms, 25ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PocketSphinxSettings settings = shipped();
    settings.liveBacklogSeconds = c.backlogSeconds;
    PocketSphinxEngine engine(settings, backendModelCheck(), [&] { std::this_thread::sleep_for(c.pieceDelay); });
    ASSERT_EQ(engine.prepare("base"), "");
    std::atomic<int> toldBehind{0};
    std::unique_ptr<LiveTranscription> live = engine.startLive("base", "en", [&] { ++toldBehind; });
    ASSERT_NE(live, nullptr);
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
      live->feed(std::span<const std::int16_t>(samples).subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
      std::this_thread::sleep_for(c.blockPace);
    }
    EXPECT_EQ(live->keepingUp(), c.keepsUp);
    std::vector<int> seen;
    const TextOrError result = live->finish(wav, [&](int percent) {
      seen.push_back(percent);
      return true;
    });
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.text, whole.text);
    EXPECT_EQ(toldBehind, c.keepsUp ? 0 : 1);
    // The bars after Stop count what was left: up to 100 %, and only the last stretch when the
    // recogniser kept up.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    if (c.keepsUp) EXPECT_LT(seen.size(), pieces / 2);
    else EXPECT_GT(seen.size(), pieces / 10);
  }
}

TEST_F(PocketSphinxEngineTest, ARecordingAbandonedWhileTranscribedLeavesTheRecogniserReady) {
  const std::vector<std::int16_t> samples = testing::librivoxRecording();
  const auto sample = librivoxSamples().front();
  const std::string expected = run(*engine_, sample.wav).text;
  {
    std::unique_ptr<LiveTranscription> live = engine_->startLive("base", "en", {});
    ASSERT_NE(live, nullptr);
    live->feed(std::span<const std::int16_t>(samples).first(16000 * 5));
  }
  EXPECT_EQ(run(*engine_, sample.wav).text, expected);
  // Another language: nothing is decoded while recording, and the file's transcription says why.
  EXPECT_EQ(engine_->startLive("base", "de", {}), nullptr);
  // A backlog of none: everything after Stop, as the setting asks.
  PocketSphinxSettings afterStopOnly = shipped();
  afterStopOnly.liveBacklogSeconds = 0;
  EXPECT_EQ(PocketSphinxEngine(afterStopOnly).startLive("base", "en", {}), nullptr);
}

TEST(PocketSphinxModel, MissingDamagedOrHangingModelFolders) {
  orvane::testing::TempDir dir;
  const fs::path shippedDir = defaultPocketSphinxModelDir();
  // A copy with one file damaged: the recogniser library ends a process on such files, so the
  // engine must report it and this test process must live on.
  const fs::path damaged = copyOfShippedModel(dir.path() / "damaged");
  std::ofstream(damaged / "en-us" / "means", std::ios::trunc) << "s3\nthis is no model\nendhdr\n";
  // A copy with a file that blocks whoever reads it: the check must give up in its time.
  const fs::path hanging = copyOfShippedModel(dir.path() / "hanging");
  fs::remove(hanging / "en-us" / "sendump");
  ASSERT_EQ(::mkfifo((hanging / "en-us" / "sendump").c_str(), 0600), 0);
  const fs::path partial = copyOfShippedModel(dir.path() / "partial");
  fs::remove(partial / "cmudict-en-us.dict");
  struct Case {
    const char* name;
    fs::path folder;
    const char* errorPart;
    std::size_t checks;
  };
  const Case cases[] = {
      {"missing folder", dir.path() / "nowhere", "does not exist", 0},
      {"a file missing", partial, "lacks cmudict-en-us.dict", 0},
      {"a damaged file", damaged, "is damaged", 1},
      {"a file that hangs the check", hanging, "did not load within 5 seconds", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path log = dir.path() / (std::string(c.name) + ".log");
    const ModelCheck check = countedCheck(dir.path(), log, 5s);
    PocketSphinxEngine engine({c.folder}, check);
    const std::string problem = engine.prepare("base");
    EXPECT_NE(problem.find(c.errorPart), std::string::npos) << problem;
    const TextOrError result = run(engine, librivoxSamples().front().wav);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, problem);
    // Chosen again, unchanged: the answer is remembered.
    EXPECT_EQ(PocketSphinxEngine({c.folder}, check).prepare("base"), problem);
    EXPECT_EQ(checksIn(log), c.checks);
  }
}

TEST(PocketSphinxModel, CheckedAndLoadedOncePerVersionOfTheModel) {
  orvane::testing::TempDir dir;
  const fs::path model = copyOfShippedModel(dir.path() / "model");
  const fs::path log = dir.path() / "checks.log";
  const ModelCheck check = countedCheck(dir.path(), log, 60s);
  const int loads = PocketSphinxEngine::modelLoads();
  {
    PocketSphinxEngine first({model}, check);
    ASSERT_EQ(first.prepare("base"), "");
  }
  EXPECT_EQ(checksIn(log), 1u);
  EXPECT_EQ(PocketSphinxEngine::modelLoads(), loads + 1);

  // Chosen again (a new engine, as at every model choice) and two recordings: the model is
  // neither checked nor read from disk again.
  PocketSphinxEngine again({model}, check);
  ASSERT_EQ(again.prepare("base"), "");
  const auto sample = librivoxSamples().front();
  const TextOrError firstText = run(again, sample.wav);
  ASSERT_TRUE(firstText.ok()) << firstText.error;
  EXPECT_EQ(run(again, sample.wav).text, firstText.text);
  EXPECT_EQ(checksIn(log), 1u);
  EXPECT_EQ(PocketSphinxEngine::modelLoads(), loads + 1);

  // A file changed on disk: checked and loaded again.
  const fs::path dictionary = model / "cmudict-en-us.dict";
  fs::last_write_time(dictionary, fs::last_write_time(dictionary) + 1h);
  PocketSphinxEngine changed({model}, check);
  ASSERT_EQ(changed.prepare("base"), "");
  EXPECT_EQ(checksIn(log), 2u);
  EXPECT_EQ(PocketSphinxEngine::modelLoads(), loads + 2);
  EXPECT_EQ(run(changed, sample.wav).text, firstText.text);
}

}  // namespace
}  // namespace orvane::backend

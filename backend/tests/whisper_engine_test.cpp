// The built-in Whisper engine with real models (tiny.en and the multilingual tiny, exported once
// from the openai checkpoints into the user's cache) on real recorded speech, and its fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "config/settings.h"
#include "engines/live_transcription.h"
#include "engines/sherpa_recognizer.h"
#include "engines/whisper_engine.h"
#include "live_feed.h"
#include "speech_corpus.h"
#include "support/temp_dir.h"
#include "whisper_models.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;
using testing::librivoxSamples;
using testing::wordErrors;
using testing::wordsOf;

// German speech from espeak-ng, as 16 kHz mono (espeak-ng writes 22050 Hz).
std::vector<std::int16_t> germanSpeech(const fs::path& dir, const std::string& text) {
  const fs::path raw = dir / "de.wav";
  const std::string command = "espeak-ng -v de -s 110 -w '" + raw.string() + "' '" + text + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  in.seekg(44);
  std::vector<std::int16_t> source;
  for (int lo, hi; (lo = in.get()) != EOF && (hi = in.get()) != EOF;) source.push_back(static_cast<std::int16_t>(lo | hi << 8));
  std::vector<std::int16_t> out;
  for (double at = 0; at + 1 < source.size(); at += 22050.0 / 16000.0) {
    const auto i = static_cast<std::size_t>(at);
    const double f = at - i;
    out.push_back(static_cast<std::int16_t>(std::lround(source[i] * (1 - f) + source[i + 1] * f)));
  }
  return out;
}

std::string allReferences() {
  std::string all;
  for (const auto& s : librivoxSamples()) all += s.reference + " ";
  return all;
}

TextOrError run(const WhisperEngine& engine, const fs::path& wav, const std::string& size = "tiny",
                const std::string& language = "en") {
  return engine.transcribe(wav, size, language, [](int) { return true; });
}

class WhisperEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(testing::kSpeechTestData)) << "install pocketsphinx-testdata";
    // tiny.en for English; base for German, as tiny's German is poor.
    const fs::path english = testing::whisperModelFolder("tiny.en"), multilingual = testing::whisperModelFolder("base");
    ASSERT_FALSE(english.empty()) << "the tiny.en export failed";
    ASSERT_FALSE(multilingual.empty()) << "the base export failed";
    ASSERT_EQ(english.parent_path(), multilingual.parent_path());
    models_ = new fs::path(english.parent_path());
    engine_ = new WhisperEngine(WhisperSettings{*models_});
    ASSERT_EQ(engine_->prepare("tiny"), "");
  }
  static void TearDownTestSuite() {
    delete engine_;
    delete models_;
  }
  static fs::path* models_;
  static WhisperEngine* engine_;
  orvane::testing::TempDir dir_;
};
fs::path* WhisperEngineTest::models_ = nullptr;
WhisperEngine* WhisperEngineTest::engine_ = nullptr;

TEST_F(WhisperEngineTest, RecognisesRealSpeechWithinAWordErrorBound) {
  std::size_t errors = 0, words = 0;
  for (const auto& sample : librivoxSamples()) {
    const TextOrError result = run(*engine_, sample.wav);
    ASSERT_TRUE(result.ok()) << result.error;
    errors += wordErrors(sample.reference, result.text);
    words += wordsOf(sample.reference).size();
    std::printf("  ref: %s\n  hyp: %s\n", sample.reference.c_str(), result.text.c_str());
  }
  ASSERT_GT(words, 50u);
  // Measured: 6 errors in 71 words (tiny.en), mostly "ill disposed" heard as "old-sposed".
  EXPECT_LE(static_cast<double>(errors) / words, 0.15);
}

TEST_F(WhisperEngineTest, Int8GraphsAreTakenFromBaseUpAndForTinyWhenTheyAreAllThereIs) {
  const fs::path from = *models_ / "sherpa-onnx-whisper-tiny.en", folder = dir_.path() / "tiny.en";
  fs::create_directories(folder);
  for (const char* name : {"tiny.en-encoder.int8.onnx", "tiny.en-decoder.int8.onnx", "tiny.en-tokens.txt"})
    fs::create_symlink(from / name, folder / name);
  const WhisperModelOrError found = findWhisperModel(dir_.path(), "tiny", "en");
  ASSERT_TRUE(found.ok()) << found.error;
  EXPECT_EQ(found.files.encoder, folder / "tiny.en-encoder.int8.onnx");
  // tiny takes its full-precision graphs when they are there, base and up their int8 graphs.
  EXPECT_EQ(findWhisperModel(*models_, "tiny", "en").files.encoder, from / "tiny.en-encoder.onnx");
  const WhisperModelFiles base = findWhisperModel(*models_, "base", "de").files;
  EXPECT_EQ(base.encoder, *models_ / "sherpa-onnx-whisper-base" / "base-encoder.int8.onnx");
  EXPECT_EQ(base.decoder, *models_ / "sherpa-onnx-whisper-base" / "base-decoder.int8.onnx");
  const WhisperEngine engine(WhisperSettings{dir_.path()});
  std::size_t errors = 0, words = 0;
  for (const auto& sample : librivoxSamples()) {
    const TextOrError result = run(engine, sample.wav);
    ASSERT_TRUE(result.ok()) << result.error;
    errors += wordErrors(sample.reference, result.text);
    words += wordsOf(sample.reference).size();
  }
  // Measured: 7 errors in 71 words, one more than the full-precision model.
  EXPECT_LE(static_cast<double>(errors) / words, 0.15);
}

TEST_F(WhisperEngineTest, ARecordingLongerThanThirtySecondsIsTranscribedInSegments) {
  // The librivox set three times over: about 75 seconds.
  std::vector<std::int16_t> samples;
  std::string reference;
  for (int i = 0; i < 3; ++i) {
    const auto once = testing::librivoxRecording();
    samples.insert(samples.end(), once.begin(), once.end());
    reference += allReferences();
  }
  ASSERT_GT(samples.size(), 60u * 16000);
  const fs::path wav = testing::writeSpeechWav(dir_.path() / "long.wav", samples);
  std::vector<int> seen;
  const TextOrError result = engine_->transcribe(wav, "tiny", "en", [&](int p) {
    seen.push_back(p);
    return true;
  });
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_LE(static_cast<double>(wordErrors(reference, result.text)) / wordsOf(reference).size(), 0.2) << result.text;
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(WhisperEngineTest, SegmentsArriveWhileRecordingAndMakeTheWholeText) {
  struct Seen {
    double start, end;
    std::string text;
    bool whileRecording;
  };
  std::mutex lock;
  std::vector<Seen> segments;
  bool recording = true;
  const std::vector<std::int16_t> samples = testing::librivoxRecording();
  auto live = startLiveTranscription(
      std::shared_ptr<const Engine>(engine_, [](const Engine*) {}), "tiny", "en", [] {}, dir_.path(),
      [&](const TimedText& segment) {
        std::lock_guard<std::mutex> guard(lock);
        segments.push_back({segment.startSeconds, segment.endSeconds, segment.text, recording});
      });
  ASSERT_NE(live, nullptr);
  const fs::path wav = dir_.path() / "mixed.wav";
  testing::recordInto(*live, wav, samples, 4.0);
  {
    std::lock_guard<std::mutex> guard(lock);
    recording = false;
  }
  const TextOrError result = live->finish(wav, [](int) { return true; });
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_GE(segments.size(), 2u);
  EXPECT_TRUE(segments.front().whileRecording) << "no segment arrived before Stop";
  std::string joined;
  double last = 0;
  for (const Seen& s : segments) {
    EXPECT_GE(s.start, last);
    EXPECT_GT(s.end, s.start);
    EXPECT_LE(s.end, samples.size() / 16000.0 + 0.01);
    EXPECT_LE(s.end - s.start, 28.01);
    last = s.end;
    joined += (joined.empty() ? "" : " ") + s.text;
  }
  EXPECT_EQ(joined, result.text);
  const std::string reference = allReferences();
  EXPECT_LE(static_cast<double>(wordErrors(reference, result.text)) / wordsOf(reference).size(), 0.2) << result.text;
}

TEST_F(WhisperEngineTest, GermanIsTranscribedByTheMultilingualModel) {
  const std::string said = "Der Patient hat seit drei Tagen Fieber und Husten.";
  const auto samples = germanSpeech(dir_.path(), said);
  ASSERT_FALSE(samples.empty()) << "install espeak-ng";
  const fs::path wav = testing::writeSpeechWav(dir_.path() / "de16.wav", samples);
  const TextOrError result = run(*engine_, wav, "base", "de");
  ASSERT_TRUE(result.ok()) << result.error;
  // Measured: "der Patient hat mit drei Tagen Fieber und Husten." (base; tiny makes 5 errors in 8).
  EXPECT_LE(static_cast<double>(wordErrors(said, result.text)) / wordsOf(said).size(), 0.4) << result.text;
  const auto words = wordsOf(result.text);
  for (const char* word : {"patient", "fieber"})
    EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << result.text;
}

TEST_F(WhisperEngineTest, MissingModelsAreExplained) {
  struct Case {
    fs::path dir;
    std::string size, language, expected;
  };
  const fs::path englishOnly = dir_.path() / "english-only";
  fs::create_directories(englishOnly);
  fs::create_directory_symlink(*models_ / "sherpa-onnx-whisper-tiny.en", englishOnly / "sherpa-onnx-whisper-tiny.en");
  const std::vector<Case> cases = {
      {dir_.path() / "empty", "tiny", "en", "There is no Whisper model of size tiny in"},
      {*models_, "medium", "en", "There is no Whisper model of size medium in"},
      {englishOnly, "tiny", "de", "There is no multilingual Whisper model of size tiny in"},
      {englishOnly, "base", "en", "There is no Whisper model of size base in"},
  };
  const fs::path wav = librivoxSamples().front().wav;
  for (const Case& c : cases) {
    const WhisperEngine engine(WhisperSettings{c.dir});
    const TextOrError result = run(engine, wav, c.size, c.language);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("ORVANE_WHISPER_MODEL_DIR"), std::string::npos) << result.error;
  }
  const std::string problem = WhisperEngine(WhisperSettings{englishOnly}).prepare("small");
  EXPECT_NE(problem.find("Choose a size that has one (tiny)"), std::string::npos) << problem;
  EXPECT_EQ(engine_->nameFor("tiny"), "Whisper (tiny)");
  EXPECT_TRUE(engine_->usesModelSizes());
}

TEST_F(WhisperEngineTest, ADamagedOrForeignModelIsReportedAndTheProcessLives) {
  // The library would end the process on an encoder without Whisper's metadata; the check in a
  // fresh backend process reports it instead.
  const fs::path tiny = *models_ / "sherpa-onnx-whisper-tiny.en";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"an encoder without Whisper's metadata",
       [&](const fs::path& dir) { fs::copy_file(tiny / "tiny.en-decoder.onnx", dir / "tiny.en-encoder.onnx"); }},
      {"a truncated encoder", [&](const fs::path& dir) { std::ofstream(dir / "tiny.en-encoder.onnx") << "not a model"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_.path() / c.name;
    fs::create_directories(dir);
    c.spoil(dir);
    fs::copy_file(tiny / "tiny.en-decoder.onnx", dir / "tiny.en-decoder.onnx");
    fs::copy_file(tiny / "tiny.en-tokens.txt", dir / "tiny.en-tokens.txt");
    const WhisperEngine engine(WhisperSettings{dir});
    const std::string problem = engine.prepare("tiny");
    EXPECT_NE(problem.find("The Whisper model tiny.en in " + dir.string() + " is damaged"), std::string::npos) << problem;
    EXPECT_FALSE(run(engine, librivoxSamples().front().wav).ok());
  }
  // The good model still transcribes in this process.
  EXPECT_TRUE(run(*engine_, librivoxSamples().front().wav).ok());
}

TEST_F(WhisperEngineTest, WhisperIsTheDefaultAndPocketSphinxTheFallbackWithoutAModel) {
  struct Case {
    std::map<std::string, std::string> env;
    EngineKind expected;
    bool noticeNamesWhisper;
  };
  const std::vector<Case> cases = {
      {{{"ORVANE_WHISPER_MODEL_DIR", models_->string()}}, EngineKind::Whisper, false},
      {{{"ORVANE_WHISPER_MODEL_DIR", (dir_.path() / "none").string()}}, EngineKind::PocketSphinx, true},
      {{{"ORVANE_WHISPER_MODEL_DIR", models_->string()}, {"ORVANE_STT_ENGINE", "pocketsphinx"}},
       EngineKind::PocketSphinx, false},
      {{{"ORVANE_WHISPER_MODEL_DIR", (dir_.path() / "none").string()}, {"ORVANE_STT_ENGINE", "whisper"}},
       EngineKind::Whisper, false},
  };
  for (const Case& c : cases) {
    const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const SettingsResult loaded = loadSettings(dir_.path() / "absent.json", env);
    EXPECT_EQ(loaded.settings.engine, c.expected);
    const std::string& why = loaded.settings.pocketsphinx.insteadOfWhisper;
    EXPECT_EQ(why.find("Whisper is not used, as there is no Whisper model in") == 0, c.noticeNamesWhisper) << why;
    if (c.noticeNamesWhisper) {
      const auto engine = makeEngine(loaded.settings);
      EXPECT_EQ(engine->notice().rfind(why, 0), 0u) << engine->notice();
    }
  }
}

TEST_F(WhisperEngineTest, LoadingLeavesNothingInTheTemporaryFolder) {
  // The session options are written to a private folder for the library to read, then removed.
  const fs::path tmp = dir_.path() / "tmp", folder = dir_.path() / "int8" / "tiny.en";
  fs::create_directories(tmp);
  fs::create_directories(folder);
  for (const char* name : {"tiny.en-encoder.int8.onnx", "tiny.en-decoder.int8.onnx", "tiny.en-tokens.txt"})
    fs::create_symlink(*models_ / "sherpa-onnx-whisper-tiny.en" / name, folder / name);
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before ? before : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const WhisperEngine engine(WhisperSettings{folder.parent_path()});
  const std::string problem = engine.prepare("tiny");
  before ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_EQ(problem, "");
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(run(engine, librivoxSamples().front().wav).ok());
}

TEST(SherpaProvider, OnlyANameTheLibraryReadsAsWrittenIsGivenIt) {
  struct Case {
    std::string path, expected;
  };
  const std::vector<Case> cases = {
      {"/tmp/orvane-onnx-options-Ab12/session-options.txt", "cpu:/tmp/orvane-onnx-options-Ab12/session-options.txt"},
      {"C:\\Users\\Dana\\AppData\\Local\\Temp\\o\\s.txt", "cpu:C:\\Users\\Dana\\AppData\\Local\\Temp\\o\\s.txt"},
      {"C:\\Users\\J\xc3\xb6rg\\Temp\\s.txt", "cpu"},  // not ASCII: the ANSI code page may read it otherwise
      {"/tmp/with\nnewline/s.txt", "cpu"},
      {" /tmp/s.txt", "cpu"},  // the library trims the name
      {"/tmp/s.txt ", "cpu"},
      {"", "cpu"},
  };
  for (const Case& c : cases) EXPECT_EQ(sherpaProvider(c.path), c.expected) << c.path;
}

TEST(WhisperSettings, TheFileAndTheEnvironmentNameTheModelFolder) {
  orvane::testing::TempDir dir;
  const fs::path file = dir.path() / "backend.json";
  std::ofstream(file) << R"({"engine": "whisper", "whisper": {"model_dir": "/from/file", "threads": 3},
                            "segments": {"max_seconds": 20}})";
  std::map<std::string, std::string> vars;
  const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  SettingsResult loaded = loadSettings(file, env);
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.settings.engine, EngineKind::Whisper);
  EXPECT_EQ(loaded.settings.whisper.modelDir, "/from/file");
  EXPECT_EQ(loaded.settings.whisper.threads, 3);
  EXPECT_EQ(loaded.settings.whisper.segments.maxSeconds, 20);
  vars["ORVANE_WHISPER_MODEL_DIR"] = "/from/env";
  EXPECT_EQ(loadSettings(file, env).settings.whisper.modelDir, "/from/env");
  std::ofstream(file) << R"({"whisper": {"threads": 0}})";
  loaded = loadSettings(file, env);
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_NE(loaded.problems[0].find("threads"), std::string::npos) << loaded.problems[0];
}

}  // namespace
}  // namespace orvane::backend

// The command engine transcribing by segments while a recording of read speech is made: a
// scripted program stands in for the speech-to-text tool and keeps what it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "engines/command_engine.h"
#include "engines/live_transcription.h"
#include "engines/segmented_transcription.h"
#include "live_feed.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "wav_file.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;
using testing::readWav;

// Feeds read speech to a live transcription whose engine is a CommandEngine running a small shell
// script, then compares the text, the script's log of calls and the leftover files with the speech
// that went in. Each test goes the same way: engineRunning writes the script, start opens the
// transcription, recordInto feeds it and writes the recording's file, and finish collects the
// text. The log in calls_ links the script to the checks, since its line count is also the call
// number the script sees.
class SegmentedTranscriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so the tests can take speech_ to be
    // non-empty.
    speech_ = testing::librivoxRecording();
    if (speech_.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    recording_ = dir_.path() / "2026-01-05_09-30-00";
    fs::create_directories(recording_);
    wav_ = recording_ / "mixed.wav";
    calls_ = dir_.path() / "calls";
  }

  // A program that answers each call with `body` (sh, with $1 the segment file and $n the call's
  // number from 1); every call is numbered in `calls`.
  std::shared_ptr<const Engine> engineRunning(const std::string& body, int maxSeconds, int atOnce = 1) {
    // Every engine in a test shares this one path, so a later call replaces the script for the
    // earlier engines too. The log of calls is not cleared here: a loop that relies on call
    // numbers has to remove it itself.
    const fs::path program = dir_.path() / "stt";
    // The stream is a temporary, closed at the end of the statement; Linux refuses to run a file
    // that is still open for writing. The script logs its call before counting lines, so the first
    // call sees n=1. Two calls at once could both log before either counts, so unique numbers need
    // atOnce to stay 1.
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo \"$1\" >> '" << calls_.string() << "'\n"
                           << "n=$(wc -l < '" << calls_.string() << "')\n"
                           << body;
    ::chmod(program.c_str(), 0755);
    CommandSettings s;
    s.program = program.string();
    s.args = {"{audio}"};
    s.timeoutSeconds = 60;
    s.segments = {maxSeconds, atOnce, 8};
    return std::make_shared<CommandEngine>(s);
  }

  // The segment files go to `folder`, or to a private one when it is empty.
  std::unique_ptr<LiveTranscription> start(const std::shared_ptr<const Engine>& engine, const fs::path& folder = {}) {
    return startLiveTranscription(
        engine, "base", "en",
        [this] {
          // Counts the notices and records whether the latest came on the feeding thread. Both
          // fields are atomic because the notice may come from another thread than the one that
          // reads them.
          ++fellBehind_;
          fellBehindOnFeeder_ = std::this_thread::get_id() == feeder_;
        },
        folder);
  }

  std::vector<std::string> filesInRecording() const {
    std::vector<std::string> names;
    // The order of a directory listing is unspecified, so callers compare only its size or a list
    // with a single name.
    for (const auto& entry : fs::directory_iterator(recording_)) names.push_back(entry.path().filename().string());
    return names;
  }

  std::vector<std::string> calls() const {
    std::ifstream in(calls_);
    std::vector<std::string> lines;
    // One line per call, not per segment: a segment that is tried again has its path here twice.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The numbers in a text of numbers.
  static std::vector<std::uint64_t> numbersIn(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint64_t> numbers;
    for (std::uint64_t n; in >> n;) numbers.push_back(n);
    return numbers;
  }

  testing::TempFolder dir_;
  std::vector<std::int16_t> speech_;
  fs::path recording_, wav_, calls_;
  std::atomic<int> fellBehind_{0};
  std::atomic<bool> fellBehindOnFeeder_{false};
  // The fixture is built on the thread that runs the test body, which is also the one that calls
  // recordInto.
  std::thread::id feeder_ = std::this_thread::get_id();
};

// Each segment's sample count, from its file's size.
const std::string kAnswerSamples = "echo $(( ($(wc -c < \"$1\") - 44) / 2 ))\n";

TEST_F(SegmentedTranscriptionTest, SegmentsCutAtPausesGoInOrderWhileRecordingAndNoneIsLost) {
  const fs::path kept = dir_.path() / "kept";
  fs::create_directories(kept);
  // The script copies each segment because its file is gone once transcribed. Copies are named by
  // call number, which equals the segment's place only because one call runs at a time and none
  // fails.
  auto engine = engineRunning("cp \"$1\" '" + kept.string() + "'/$(printf %03d $n).wav\necho \"part $n\"\n", 8);
  auto live = start(engine, recording_);
  ASSERT_TRUE(live);
  std::vector<int> percents;
  ASSERT_NO_FATAL_FAILURE(testing::recordInto(*live, wav_, speech_, 1.0));
  // Read before finish, so the last segment, sent only at the end, is not counted as sent while
  // recording.
  const auto callsWhileRecording = calls().size();
  // A negative percent is left out of the list so that the check for rising values sees real
  // percentages only. Returning true lets the work go on; false would stop it.
  const TextOrError result = live->finish(wav_, [&](int percent) {
    if (percent >= 0) percents.push_back(percent);
    return true;
  });
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_TRUE(live->keepingUp());
  EXPECT_EQ(fellBehind_, 0);

  const auto given = calls();
  ASSERT_GE(given.size(), 4u) << "about 30 s of speech in segments of at most 8 s";
  // The check for at least four calls above also keeps this unsigned subtraction from wrapping
  // below zero.
  EXPECT_GE(callsWhileRecording, given.size() - 2) << "only the last segments are left for after Stop";
  std::string expected;
  std::vector<std::int16_t> joined;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // The answers are expected joined by single spaces, without the newline that echo adds: "part
    // 1 part 2 part 3".
    expected += (i ? " part " : "part ") + std::to_string(i + 1);
    char name[16];
    std::snprintf(name, sizeof name, "%03zu.wav", i + 1);
    const auto segment = readWav(kept / name);
    ASSERT_TRUE(segment.consistent()) << name;
    EXPECT_EQ(segment.sampleRate, 16000u);
    EXPECT_LE(segment.seconds(), 8.0) << name;
    if (i > 0) {
      // Cut inside a pause: quiet on both sides of the boundary.
      const std::size_t at = joined.size();
      // Takes up to 0.1 s on each side of the cut: a cut at sample 96000 looks at samples 94400 to
      // 97599. One loud side is enough to raise the level of the whole stretch.
      testing::WavFile around;
      around.sampleRate = 16000;
      around.samples.assign(speech_.begin() + static_cast<std::ptrdiff_t>(at - 1600),
                            speech_.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, speech_.size())));
      EXPECT_LE(around.rms(), 300.0) << "the cut before " << name << " at " << at / 16000.0 << " s";
    }
    // Appended only after the check above, which needs the joined length to be the start of this
    // segment.
    joined.insert(joined.end(), segment.samples.begin(), segment.samples.end());
    EXPECT_EQ(fs::path(given[i]).parent_path(), recording_) << "segments wait in the recording's folder";
  }
  EXPECT_EQ(result.text, expected);
  EXPECT_EQ(filesInRecording(), std::vector<std::string>{"mixed.wav"}) << "each segment's file is removed once transcribed";
  EXPECT_EQ(joined, speech_) << "the segments are the recording, in order, nothing lost or doubled";
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(SegmentedTranscriptionTest, EngineFailuresAreTriedAgainThenReportedWithTheOtherSegmentsKept) {
  struct Case {
    const char* what;
    std::string failingCalls;  // a shell pattern of call numbers that fail
    bool complete;
  };
  const std::vector<Case> cases = {
      {"the second segment fails once, then succeeds", "2", true},
      {"the second segment fails twice", "2|3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarts the call numbers at 1, which the failing patterns count on.
    fs::remove(calls_);
    // The pattern goes straight into the shell's case, so "2|3" fails the second and third calls.
    // As the failed segment is tried again at once, those are both tries of segment two, and call
    // 4 is segment three.
    auto engine = engineRunning("case $n in " + c.failingCalls + ") echo 'no luck' >&2; exit 3;; esac\n" +
                                    kAnswerSamples, 8);
    auto live = start(engine);
    ASSERT_TRUE(live);
    ASSERT_NO_FATAL_FAILURE(testing::recordInto(*live, wav_, speech_, 4.0));
    const TextOrError result = live->finish(wav_, {});
    const auto sizes = numbersIn(result.text);
    const std::uint64_t total = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
    const auto given = calls();
    EXPECT_NE(given[0], given[1]) << "the first segment went once";
    EXPECT_EQ(given[1], given[2]) << "the failed segment went again";
    if (c.complete) {
      ASSERT_TRUE(result.ok()) << result.error;
      EXPECT_EQ(total, speech_.size());
      // One call more than answers: the failed try gave no number.
      EXPECT_EQ(sizes.size() + 1, given.size());
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.partial);
    // Both tries of the lost segment were logged and neither answered, hence two calls more than
    // answers.
    EXPECT_EQ(sizes.size() + 2, given.size());
    ASSERT_GE(sizes.size(), 2u);
    // The part lost is the second segment: from the end of the first, as long as what is missing.
    const std::uint64_t from = sizes[0], to = sizes[0] + (speech_.size() - total);
    // The start is rounded down and the end up, so the named part covers the whole gap: samples
    // 100000 to 200000, or 6.25 s to 12.5 s, are reported as second 6 to second 13.
    EXPECT_EQ(result.error, "The part from " + clockTime(from / 16000) + " to " + clockTime((to + 15999) / 16000) +
                                " could not be transcribed: The speech-to-text program " +
                                (dir_.path() / "stt").string() + " ended with exit code 3: no luck");
  }
}

TEST_F(SegmentedTranscriptionTest, AnEngineSlowerThanTheRecordingFallsBackAndLosesNothing) {
  // At eight times real time 8 s of audio arrive each second, while one call a second clears at
  // most 3 s. The backlog grows by 5 s or more each second and passes the limit of 8 s well before
  // the roughly 30 s of speech are fed.
  auto engine = engineRunning("sleep 1\n" + kAnswerSamples, 3);
  auto live = start(engine);
  ASSERT_TRUE(live);
  // Eight times real time: segments of at most 3 s come far faster than one a second.
  ASSERT_NO_FATAL_FAILURE(testing::recordInto(*live, wav_, speech_, 8.0));
  EXPECT_FALSE(live->keepingUp());
  const TextOrError result = live->finish(wav_, {});
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(fellBehind_, 1);
  EXPECT_FALSE(fellBehindOnFeeder_);
  const auto sizes = numbersIn(result.text);
  // The sum is the same whether the text comes from segments, from the whole file or from both, so
  // it proves that nothing is lost or doubled without fixing how the fallback divides the work.
  EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}), speech_.size());
  EXPECT_EQ(readWav(wav_).samples, speech_) << "the recording itself is whole";
}

TEST_F(SegmentedTranscriptionTest, ARecordingAbandonedOrStoppedLeavesNoSegmentFilesBehind) {
  for (const bool stoppedAfterStop : {false, true}) {
    SCOPED_TRACE(stoppedAfterStop ? "stopped through the progress after Stop" : "abandoned while recording");
    auto engine = engineRunning("sleep 5\n" + kAnswerSamples, 3);
    auto live = start(engine, recording_);
    ASSERT_TRUE(live);
    ASSERT_NO_FATAL_FAILURE(testing::recordInto(*live, wav_, speech_, 8.0));
    // More than one, because mixed.wav is itself in the folder. All the speech is fed in about 4
    // s, before the first call's sleep of 5 s ends.
    ASSERT_GT(filesInRecording().size(), 1u) << "segments wait for the slow engine";
    if (stoppedAfterStop) {
      const TextOrError result = live->finish(wav_, [](int) { return false; });
      EXPECT_EQ(result.error, "The transcription was stopped.");
      EXPECT_FALSE(result.partial);
    }
    // In the abandoned case finish is never called, so destroying the object is what has to remove
    // the waiting files; the folder is listed only afterwards.
    live.reset();
    EXPECT_EQ(filesInRecording(), std::vector<std::string>{"mixed.wav"});
  }
}

TEST_F(SegmentedTranscriptionTest, SegmentsOffOrAnEngineNotReadyLeaveTheWholeFileForAfterStop) {
  // A longest segment of 0 s turns segments off. Start then gives a null pointer, as it does for a
  // program that does not exist, so callers must test the result before use.
  auto engine = engineRunning(kAnswerSamples, 0);
  EXPECT_FALSE(start(engine));
  CommandSettings missing;
  missing.program = (dir_.path() / "no-such-program").string();
  EXPECT_FALSE(start(std::make_shared<CommandEngine>(missing)));
}

}  // namespace
}  // namespace orvane::backend

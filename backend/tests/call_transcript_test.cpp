// A recording's speakers by its source, and the segments of a transcript with or without times.
#include "session/call_transcript.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::backend {
namespace {

// A stretch of a 440 Hz tone at -12 dBFS, else silence, `seconds` long.
std::vector<std::int16_t> voiced(double seconds, double from, double to) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i)
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 16000));
  return samples;
}

TEST(SpeakersFor, OneInputIsItsSpeakerAndBothAreJudgedOnTheLevels) {
  const TimeSpan stretch{1, 4};
  for (const auto& [source, speaker] : {std::pair{AudioSource::Microphone, Speaker::Clinician},
                                        std::pair{AudioSource::System, Speaker::Patient}}) {
    const auto parts = speakersFor(source, nullptr)(stretch);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].speaker, speaker);
    EXPECT_EQ(parts[0].startSeconds, 1);
    EXPECT_EQ(parts[0].endSeconds, 4);
  }
  // Both: the clinician, then the patient, fed in blocks of a capture's odd size.
  auto levels = std::make_shared<LiveLevels>();
  const auto mic = voiced(5, 0.2, 2.0), system = voiced(5, 2.4, 4.8);
  for (std::size_t at = 0; at < mic.size(); at += 441) {
    const std::size_t n = std::min<std::size_t>(441, mic.size() - at);
    levels->add(std::span(mic).subspan(at, n), std::span(system).subspan(at, n));
  }
  const auto parts = speakersFor(AudioSource::SystemAndMic, levels)({0, 5});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].speaker, Speaker::Clinician);
  EXPECT_EQ(parts[1].speaker, Speaker::Patient);
  EXPECT_NEAR(parts[0].endSeconds, 2.2, 0.15);
  // Nobody in a stretch of a call with voices: silent, so nothing is sent to the engine.
  levels->add(std::vector<std::int16_t>(16000), std::vector<std::int16_t>(16000));
  const auto none = levels->attribute({5, 6});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].silent);
  // No voice in the whole call yet: the rules cannot be sure, so the engine hears it.
  LiveLevels quiet;
  quiet.add({}, std::vector<std::int16_t>(16000));
  const auto unsure = quiet.attribute({0, 1});
  ASSERT_EQ(unsure.size(), 1u);
  EXPECT_FALSE(unsure[0].silent);
}

TEST(TranscribedSegments, CarryTheMedicalTextAndCoverAWholeFile) {
  const auto medical = [](const std::string& text) { return "[" + text + "]"; };
  const auto clinician = speakersFor(AudioSource::Microphone, nullptr);
  struct Case {
    const char* what;
    TextOrError result;
    std::vector<TranscribedSegment> segments;
  };
  TextOrError bySegments{"a b", {}, false, {{0, 2, Speaker::Clinician, "a"}, {2, 3.5, Speaker::Patient, "b"}}};
  const Case cases[] = {
      {"by segments", bySegments, {{0, 2, Speaker::Clinician, "a", "[a]"}, {2, 3.5, Speaker::Patient, "b", "[b]"}}},
      {"a whole file: one segment, its speaker", {"all of it", {}}, {{0, 9.5, Speaker::Clinician, "all of it", "[all of it]"}}},
      {"nothing said", {"", {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto segments = transcribedSegments(c.result, 9.5, clinician, medical);
    ASSERT_EQ(segments.size(), c.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].startSeconds, c.segments[i].startSeconds);
      EXPECT_EQ(segments[i].endSeconds, c.segments[i].endSeconds);
      EXPECT_EQ(segments[i].speaker, c.segments[i].speaker);
      EXPECT_EQ(segments[i].original, c.segments[i].original);
      EXPECT_EQ(segments[i].medical, c.segments[i].medical);
    }
  }
  // A whole file in which the speaker changes: one segment, unknown.
  const SpeakersFn changing = [](TimeSpan) {
    return std::vector<SpeakerSegment>{{0, 1, Speaker::Clinician, 0}, {1, 2, Speaker::Patient, 0}};
  };
  EXPECT_EQ(transcribedSegments({"x", {}}, 2, changing, medical).at(0).speaker, Speaker::Unknown);
}

}  // namespace
}  // namespace orvane::backend

// Who spoke on a call, from synthetic tracks: levels, voice against a track's own floor, echo of
// the patient in the microphone, both at once, turns and their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/temp_dir.h"

#include "speakers/attribute_speakers.h"
#include "capture/wav_writer.h"
#include "speakers/frame_levels.h"
#include "speakers/recording_speakers.h"
#include "speakers/room_speakers.h"
#include "speakers/turns.h"
#include "speakers/voice_activity.h"

namespace orvane::backend {
namespace {

constexpr double kRate = 16000;

// Speech-like noise: syllables at about 4 a second, its own random source per voice.
void addVoice(std::vector<float>& track, double from, double to, unsigned seed, double gain = 0.3) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, 1);
  const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  if (track.size() < b) track.resize(b);
  const double syllable = 0.2 + 0.1 * (seed % 3);
  for (std::size_t i = a; i < b; ++i) {
    const double t = (i - a) / kRate;
    const double envelope = 0.2 + 0.8 * std::pow(std::sin(3.14159265 * t / syllable), 2);
    track[i] += static_cast<float>(gain * envelope * noise(random));
  }
}

void addNoise(std::vector<float>& track, double level, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0, 1);
  for (float& s : track) s += static_cast<float>(level * noise(random));
}

// `from` copied into `into`, `gainDb` quieter and `delaySeconds` late: the speakers heard by the mic.
void addEcho(std::vector<float>& into, const std::vector<float>& from, double gainDb, double delaySeconds) {
  const auto delay = static_cast<std::size_t>(delaySeconds * kRate);
  const double gain = std::pow(10, gainDb / 20);
  if (into.size() < from.size() + delay) into.resize(from.size() + delay);
  for (std::size_t i = 0; i < from.size(); ++i) into[i + delay] += static_cast<float>(gain * from[i]);
}

struct Voice {
  double from, to;
};

struct Tracks {
  std::vector<float> mic, system;
};

// The clinician's stretches on the mic, the patient's on the system track; optional echo and noise.
Tracks call(double seconds, const std::vector<Voice>& clinician, const std::vector<Voice>& patient, bool echo = false,
            double micNoise = 0.001) {
  Tracks t{std::vector<float>(static_cast<std::size_t>(seconds * kRate)),
           std::vector<float>(static_cast<std::size_t>(seconds * kRate))};
  unsigned seed = 1;
  for (const Voice& v : clinician) addVoice(t.mic, v.from, v.to, seed++);
  seed = 101;
  for (const Voice& v : patient) addVoice(t.system, v.from, v.to, seed++);
  if (echo) addEcho(t.mic, t.system, -20, 0.03);
  t.mic.resize(t.system.size());
  if (micNoise > 0) addNoise(t.mic, micNoise, 7);
  return t;
}

std::vector<std::int16_t> sixteenBit(const std::vector<float>& track) {
  std::vector<std::int16_t> out;
  for (float s : track) out.push_back(static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767));
  return out;
}

TEST(FrameLevels, AreDecibelsOfFullScalePerTwentyMilliseconds) {
  std::vector<float> sine(16000 + 100);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * 3.14159265 * 440 * i / kRate));
  const auto levels = frameLevelsDb(sine);
  ASSERT_EQ(levels.size(), 51u);  // 50 whole frames and the partial one
  EXPECT_NEAR(levels[10], -3.01, 0.05);

  std::vector<std::int16_t> half(640, 16384);
  const auto intLevels = frameLevelsDb(std::span<const std::int16_t>(half));
  ASSERT_EQ(intLevels.size(), 2u);
  EXPECT_NEAR(intLevels[0], -6.02, 0.01);

  EXPECT_EQ(frameLevelsDb(std::vector<float>(320, 0.0f)), std::vector<double>{kSilenceDb});
  EXPECT_TRUE(frameLevelsDb(std::span<const float>()).empty());
}

TEST(VoiceActivity, JudgesEachTrackAgainstItsOwnFloor) {
  struct Case {
    const char* what;
    double noise;  // the track's background
    double voiceGain;
    bool voiced;   // the voice's middle is voiced
    bool quietVoiced;  // the quiet start is voiced
  };
  const Case cases[] = {
      {"clean track", 0.0001, 0.3, true, false},
      {"noisy track, voice above the noise", 0.02, 0.3, true, false},
      {"a voice lost in noise", 0.05, 0.03, false, false},
      {"a silent track hears nothing in a faint hiss", 0.0, 0.0005, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> track(static_cast<std::size_t>(4 * kRate));
    addVoice(track, 2, 3, 5, c.voiceGain);
    addNoise(track, c.noise, 3);
    const auto voiced = voicedFrames(frameLevelsDb(track));
    EXPECT_EQ(voiced[125], c.voiced);  // 2.5 s
    EXPECT_EQ(voiced[25], c.quietVoiced);
  }
}

TEST(AttributeSpeakers, NamesTheSpeakerOfEachSegmentAndSplitsAtTurns) {
  struct Part {
    Speaker speaker;
    double start, end;
  };
  struct Case {
    const char* what;
    Tracks tracks;
    std::vector<TimeSpan> segments;
    std::vector<Part> parts;  // boundaries to 0.15 s
  };
  const Case cases[] = {
      {"the clinician on the mic", call(3, {{0.3, 2.7}}, {}), {{0, 3}}, {{Speaker::Clinician, 0, 3}}},
      {"the patient on the system track", call(3, {}, {{0.3, 2.7}}), {{0, 3}}, {{Speaker::Patient, 0, 3}}},
      {"the patient, leaking into the mic at -20 dB 30 ms late",
       call(3, {}, {{0.3, 2.7}}, true), {{0, 3}}, {{Speaker::Patient, 0, 3}}},
      {"silence on both", call(3, {}, {}), {{0, 3}}, {{Speaker::Unknown, 0, 3}}},
      {"a turn change in a pause", call(5, {{0.2, 2.0}}, {{2.4, 4.8}}), {{0, 5}},
       {{Speaker::Clinician, 0, 2.2}, {Speaker::Patient, 2.2, 5}}},
      {"a turn change with echo", call(5, {{0.2, 2.0}}, {{2.4, 4.8}}, true), {{0, 5}},
       {{Speaker::Clinician, 0, 2.2}, {Speaker::Patient, 2.2, 5}}},
      {"a short interjection is no turn", call(5, {{0.2, 2.0}, {2.3, 4.8}}, {{2.0, 2.25}}, true), {{0, 5}},
       {{Speaker::Clinician, 0, 5}}},
      {"both at once: split in the overlap", call(5, {{0.2, 2.6}}, {{2.0, 4.8}}, true), {{0, 5}},
       {{Speaker::Clinician, 0, 2.3}, {Speaker::Patient, 2.3, 5}}},
      {"segments kept apart, each judged", call(6, {{0.2, 2.8}}, {{3.2, 5.8}}, true), {{0, 3}, {3, 6}},
       {{Speaker::Clinician, 0, 3}, {Speaker::Patient, 3, 6}}},
      {"a dictation over a noisy mic", call(4, {{0.2, 3.8}}, {}, false, 0.01), {{0, 4}}, {{Speaker::Clinician, 0, 4}}},
      {"both throughout: unclear", call(4, {{0.2, 3.8}}, {{0.2, 3.8}}), {{0, 4}}, {{Speaker::Unknown, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = attributeSpeakers(c.tracks.mic, c.tracks.system, c.segments);
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(parts[i].speaker, c.parts[i].speaker);
      // Only a part with no voice on either track is silent (nothing to transcribe).
      EXPECT_EQ(parts[i].silent, std::string_view(c.what) == "silence on both");
      EXPECT_NEAR(parts[i].startSeconds, c.parts[i].start, 0.15);
      EXPECT_NEAR(parts[i].endSeconds, c.parts[i].end, 0.15);
    }
    EXPECT_EQ(parts.front().startSeconds, c.segments.front().startSeconds);
    EXPECT_EQ(parts.back().endSeconds, c.segments.back().endSeconds);
  }
}

TEST(AttributeSpeakers, PartsCoverEachSegmentAndNameIt) {
  const auto tracks = call(8, {{0.2, 2.0}, {5.0, 7.8}}, {{2.4, 4.6}}, true);
  const std::vector<TimeSpan> segments{{0, 3.5}, {3.5, 8}};
  const auto parts = attributeSpeakers(tracks.mic, tracks.system, segments);
  ASSERT_EQ(parts.size(), 4u);
  const std::size_t sources[] = {0, 0, 1, 1};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].source, sources[i]);
    if (i > 0 && parts[i].source == parts[i - 1].source) EXPECT_EQ(parts[i].startSeconds, parts[i - 1].endSeconds);
  }
  EXPECT_EQ(parts[1].endSeconds, 3.5);
  EXPECT_EQ(parts[2].startSeconds, 3.5);
}

TEST(AttributeSpeakers, TakesSixteenBitTracks) {
  const auto tracks = call(5, {{0.2, 2.0}}, {{2.4, 4.8}}, true);
  const auto mic = sixteenBit(tracks.mic), system = sixteenBit(tracks.system);
  const std::vector<TimeSpan> segments{{0, 5}};
  const auto parts = attributeSpeakers(std::span<const std::int16_t>(mic), std::span<const std::int16_t>(system), segments);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].speaker, Speaker::Clinician);
  EXPECT_EQ(parts[1].speaker, Speaker::Patient);
}

TEST(AttributeSpeakers, FoldsFlickerIntoTheVoiceAroundIt) {
  using F = FrameTalk;
  struct Case {
    const char* what;
    std::vector<std::pair<FrameTalk, int>> frames;  // labels and how many frames of each
    std::vector<Speaker> parts;
  };
  const Case cases[] = {
      {"a 0.3 s patient blip in the clinician's turn", {{F::Clinician, 60}, {F::Patient, 15}, {F::Clinician, 60}}, {Speaker::Clinician}},
      {"a long turn each", {{F::Clinician, 60}, {F::Patient, 30}, {F::Clinician, 60}},
       {Speaker::Clinician, Speaker::Patient, Speaker::Clinician}},
      {"frame-by-frame flicker over an hour is unclear", {}, {Speaker::Unknown}},
      {"blips at the edges", {{F::Patient, 5}, {F::Clinician, 60}, {F::Patient, 5}}, {Speaker::Clinician}},
      {"both at once, then one voice", {{F::Both, 100}, {F::Patient, 30}}, {Speaker::Unknown}},
      {"a short turn before silence", {{F::Clinician, 10}, {F::Nobody, 100}}, {Speaker::Clinician}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FrameTalk> talk;
    for (const auto& [label, count] : c.frames) talk.insert(talk.end(), static_cast<std::size_t>(count), label);
    if (c.frames.empty())
      for (std::size_t i = 0; i < 180000; ++i) talk.push_back(i % 2 ? F::Patient : F::Clinician);
    const std::vector<TimeSpan> whole{{0, static_cast<double>(talk.size()) * kFrameSeconds}};
    const auto parts = attributeTalk(talk, whole);
    std::vector<Speaker> speakers;
    for (const auto& p : parts) speakers.push_back(p.speaker);
    EXPECT_EQ(speakers, c.parts);
  }
}

TEST(AttributeSpeakers, EdgeCases) {
  const std::vector<FrameTalk> none;
  const std::vector<TimeSpan> beyond{{0, 1}, {2, 2}};
  const auto parts = attributeTalk(none, beyond);  // no frames at all, and an empty segment
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].speaker, Speaker::Unknown);
  EXPECT_EQ(parts[1].speaker, Speaker::Unknown);
  EXPECT_TRUE(attributeTalk(none, {}).empty());
  // Times beyond the tracks, backwards or not numbers still give one part each.
  const std::vector<FrameTalk> talk(100, FrameTalk::Clinician);
  const std::vector<TimeSpan> odd{{1, 0.5}, {1.5, 99}, {std::nan(""), 1}};
  const auto oddParts = attributeTalk(talk, odd);
  ASSERT_EQ(oddParts.size(), 3u);
  EXPECT_EQ(oddParts[0].speaker, Speaker::Unknown);
  EXPECT_EQ(oddParts[1].speaker, Speaker::Clinician);
  EXPECT_EQ(oddParts[1].endSeconds, 99);
  EXPECT_EQ(oddParts[2].speaker, Speaker::Clinician);
}

void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path, error) && writer.append(samples, error) && writer.close(error)) << error;
}

TEST(AttributeRecordingSpeakers, ReadsTheTracksInPiecesAsAWholeReadWould) {
  const orvane::testing::TempDir folder;
  // Not a whole number of pieces or frames long, so the pieces' edges matter.
  const auto tracks = call(7.013, {{0.2, 2.0}, {5.0, 6.9}}, {{2.4, 4.6}}, true);
  const auto mic = sixteenBit(tracks.mic), system = sixteenBit(tracks.system);
  writeWav(folder.path() / "mic.wav", mic);
  writeWav(folder.path() / "system.wav", system);
  writeWav(folder.path() / "empty.wav", {});
  const std::vector<TimeSpan> segments{{0, 3.5}, {3.5, 7.013}};

  const auto levels = fileLevelsDb(folder.path() / "mic.wav");
  ASSERT_TRUE(levels) << levels.error();
  EXPECT_EQ(levels.value(), frameLevelsDb(std::span<const std::int16_t>(mic)));

  const auto fromFiles = attributeRecordingSpeakers(folder.path() / "mic.wav", folder.path() / "system.wav", segments);
  ASSERT_TRUE(fromFiles) << fromFiles.error();
  const auto inMemory = attributeSpeakers(std::span<const std::int16_t>(mic), std::span<const std::int16_t>(system), segments);
  ASSERT_EQ(fromFiles->size(), inMemory.size());
  for (std::size_t i = 0; i < inMemory.size(); ++i) {
    EXPECT_EQ(fromFiles.value()[i].speaker, inMemory[i].speaker);
    EXPECT_EQ(fromFiles.value()[i].startSeconds, inMemory[i].startSeconds);
    EXPECT_EQ(fromFiles.value()[i].endSeconds, inMemory[i].endSeconds);
  }

  // Only the microphone recorded: the system track's file is empty, and all is the clinician's.
  const auto micOnly = attributeRecordingSpeakers(folder.path() / "mic.wav", folder.path() / "empty.wav", segments);
  ASSERT_TRUE(micOnly) << micOnly.error();
  for (const auto& part : micOnly.value()) EXPECT_EQ(part.speaker, Speaker::Clinician);

  const auto missing = attributeRecordingSpeakers(folder.path() / "mic.wav", folder.path() / "gone.wav", segments);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone.wav"), std::string::npos) << missing.error();
}

TranscribedSegment said(Speaker who, std::string text) { return {0, 1, who, text, text.empty() ? "" : "[" + text + "]"}; }

TEST(FormatTurns, OneLinePerTurnPrefixedOnlyWhenBothSpoke) {
  const auto C = Speaker::Clinician, P = Speaker::Patient, U = Speaker::Unknown, S1 = Speaker::Speaker1,
             S2 = Speaker::Speaker2;
  struct Case {
    const char* what;
    std::vector<TranscribedSegment> segments;
    std::string original, medical;
  };
  const Case cases[] = {
      {"a dictation reads as before", {said(C, "Cough for two weeks."), said(U, "fever"), said(C, "Plan: rest.")},
       "Cough for two weeks. fever Plan: rest.", "[Cough for two weeks.] [fever] [Plan: rest.]"},
      {"a call by turns",
       {said(C, "Hello."), said(C, "What brings you in?"), said(P, "A cough."), said(U, "mm"), said(C, "I see.")},
       "Clinician: Hello. What brings you in?\nPatient: A cough.\nmm\nClinician: I see.",
       "Clinician: [Hello.] [What brings you in?]\nPatient: [A cough.]\n[mm]\nClinician: [I see.]"},
      {"a silent segment neither ends a turn nor makes a speaker",
       {said(P, "It hurts."), said(C, ""), said(P, "Here.")}, "It hurts. Here.", "[It hurts.] [Here.]"},
      {"a turn after an empty one of the other", {said(C, "Breathe in."), said(P, ""), said(C, "Out."), said(P, "Ok.")},
       "Clinician: Breathe in. Out.\nPatient: Ok.", "Clinician: [Breathe in.] [Out.]\nPatient: [Ok.]"},
      {"two voices in the room by turns",
       {said(S1, "Good morning."), said(S2, "Morning."), said(S2, "My feet tingle."), said(S1, "Since when?")},
       "Speaker 1: Good morning.\nSpeaker 2: Morning. My feet tingle.\nSpeaker 1: Since when?",
       "Speaker 1: [Good morning.]\nSpeaker 2: [Morning.] [My feet tingle.]\nSpeaker 1: [Since when?]"},
      {"one voice in the room reads as a dictation", {said(S1, "Cough."), said(S1, "Rest.")}, "Cough. Rest.",
       "[Cough.] [Rest.]"},
      {"nothing", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto texts = formatTurns(c.segments);
    EXPECT_EQ(texts.original, c.original);
    EXPECT_EQ(texts.medical, c.medical);
  }
}

TEST(SegmentsJson, OneObjectPerSegmentInOrder) {
  const std::vector<TranscribedSegment> segments{{0.5, 4.1133125, Speaker::Clinician, "Hello.", "Hello."},
                                                 {4.1133125, 9.5, Speaker::Patient, "I had a MI.", "I had a myocardial infarction."},
                                                 {9.5, 10, Speaker::Unknown, "", ""}};
  const auto json = segmentsJson(segments);
  EXPECT_EQ(json, nlohmann::json::parse(R"([
    {"start_seconds":0.5,"end_seconds":4.113,"speaker":"clinician","original":"Hello.","medical":"Hello."},
    {"start_seconds":4.113,"end_seconds":9.5,"speaker":"patient","original":"I had a MI.","medical":"I had a myocardial infarction."},
    {"start_seconds":9.5,"end_seconds":10,"speaker":"","original":"","medical":""}])"));
  EXPECT_EQ(segmentsJson({}), nlohmann::json::array());
}

TEST(LabelRoomVoices, EachSegmentTakesTheVoiceHeardLongestInIt) {
  const auto C = Speaker::Clinician, U = Speaker::Unknown, S1 = Speaker::Speaker1, S2 = Speaker::Speaker2;
  const auto segment = [](double start, double end, Speaker who) { return TranscribedSegment{start, end, who, "x", "x"}; };
  struct Case {
    const char* what;
    std::vector<VoiceTurn> turns;
    std::vector<Speaker> want;  // of segments 0-4, 4-9, 9-12, 12-14
  };
  const Case cases[] = {
      {"two voices taking turns", {{0.2, 3.9, 0}, {4.3, 8.8, 1}, {9.2, 11.5, 0}, {12.1, 13.5, 1}}, {S1, S2, S1, S2}},
      {"a segment holding the end of one turn and most of the next", {{0, 5, 0}, {5.5, 12, 1}, {12.2, 14, 0}},
       {S1, S2, S2, S1}},
      {"a segment no voice overlaps, and a third voice's", {{0, 4, 0}, {4.5, 8, 1}, {12, 14, 2}}, {S1, S2, U, U}},
      {"one voice: the segments keep their speakers, Unknown being the clinician", {{0, 14, 0}}, {C, C, C, S2}},
      {"no voice found", {}, {C, C, C, S2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TranscribedSegment> segments{segment(0, 4, U), segment(4, 9, C), segment(9, 12, U), segment(12, 14, S2)};
    labelRoomVoices(segments, c.turns, C);
    std::vector<Speaker> got;
    for (const auto& s : segments) got.push_back(s.speaker);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(voicesIn(std::vector<VoiceTurn>{{0, 1, 0}, {1, 2, 2}}), 3);
  EXPECT_EQ(voicesIn({}), 0);
  EXPECT_EQ(speakerName(S1), "speaker_1");
  EXPECT_EQ(speakerName(S2), "speaker_2");
}

}  // namespace
}  // namespace orvane::backend

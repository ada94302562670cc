// Who spoke, on real speech: a consultation's two voices, the clinician's on the microphone and
// the patient's on the system track, with the patient's voice leaking into the mic, both talking
// at once, and a dictation. The voices come from the synthesised consultation set in
// ~/.cache/orvane/consultations when it is there, else from espeak-ng's two voices made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "engines/segmenter.h"
#include "pulse_server.h"
#include "speakers/attribute_speakers.h"
#include "speakers/turns.h"
#include "wav_file.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kRate = 16000;

struct Turn {
  Speaker speaker;
  double start, end;
};

struct Consultation {
  std::string name;
  std::vector<std::int16_t> clinician, patient;  // one timeline
  std::vector<Turn> turns;
};

Speaker speakerNamed(const std::string& name) {
  return name == "clinician" ? Speaker::Clinician : name == "patient" ? Speaker::Patient : Speaker::Unknown;
}

std::vector<Consultation> cachedSet() {
  std::vector<Consultation> set;
  const char* home = std::getenv("HOME");
  std::error_code ec;
  const fs::path root = fs::path(home ? home : "") / ".cache/orvane/consultations";
  if (!home || !fs::is_directory(root, ec)) return set;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!fs::exists(entry.path() / ".complete", ec)) continue;
    for (int n = 1; fs::exists(entry.path() / ("visit-" + std::to_string(n) + ".turns.json"), ec); ++n) {
      const auto base = entry.path() / ("visit-" + std::to_string(n));
      Consultation c{"visit-" + std::to_string(n), testing::readWav(base.string() + ".clinician.wav").samples,
                     testing::readWav(base.string() + ".patient.wav").samples, {}};
      std::ifstream in(base.string() + ".turns.json");
      for (const auto& t : nlohmann::json::parse(in, nullptr, false))
        c.turns.push_back({speakerNamed(t.value("speaker", "")), t.value("start_seconds", 0.0), t.value("end_seconds", 0.0)});
      if (!c.clinician.empty() && c.clinician.size() == c.patient.size()) set.push_back(std::move(c));
    }
    if (!set.empty()) break;
  }
  return set;
}

// Runs a program, killed after a minute.
int runLimited(const std::vector<std::string>& args) {
  testing::Child child(args, true);
  for (int i = 0; i < 600 && !child.exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!child.exited()) return -1;
  return 0;
}

// espeak-ng writes 22050 Hz: brought to 16 kHz by linear interpolation.
std::vector<std::int16_t> spoken(const fs::path& folder, const std::string& voice, const std::string& text) {
  const fs::path wav = folder / "say.wav";
  fs::remove(wav);
  if (runLimited({"espeak-ng", "-v", voice, "-w", wav.string(), text}) != 0) return {};
  const auto read = testing::readWav(wav);
  std::vector<std::int16_t> out;
  if (read.sampleRate == 0) return out;
  const double step = static_cast<double>(read.sampleRate) / kRate;
  for (double at = 0; at + 1 < read.samples.size(); at += step) {
    const auto i = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(i);
    out.push_back(static_cast<std::int16_t>((1 - f) * read.samples[i] + f * read.samples[i + 1]));
  }
  return out;
}

std::vector<Consultation> synthesisedSet() {
  const testing::TempFolder folder;
  const std::pair<Speaker, const char*> lines[] = {
      {Speaker::Clinician, "Hello, what brings you in today?"},
      {Speaker::Patient, "I have had a cough for two weeks, and a fever since Sunday."},
      {Speaker::Clinician, "Any shortness of breath or chest pain?"},
      {Speaker::Patient, "I get breathless on the stairs."},
      {Speaker::Clinician, "Your temperature is thirty eight point two. This looks like a chest infection."},
  };
  Consultation c{"espeak-ng", {}, {}, {}};
  auto place = [&](Speaker who, const std::vector<std::int16_t>& audio) {
    const double start = static_cast<double>(c.clinician.size()) / kRate + 0.45;
    c.clinician.resize(c.clinician.size() + kRate * 45 / 100);
    c.patient.resize(c.clinician.size());
    auto& mine = who == Speaker::Clinician ? c.clinician : c.patient;
    auto& other = who == Speaker::Clinician ? c.patient : c.clinician;
    mine.insert(mine.end(), audio.begin(), audio.end());
    other.resize(mine.size());
    c.turns.push_back({who, start, static_cast<double>(mine.size()) / kRate});
  };
  for (const auto& [who, text] : lines) {
    const auto audio = spoken(folder.path(), who == Speaker::Clinician ? "en-us" : "en-gb+f3", text);
    if (audio.empty()) return {};
    place(who, audio);
  }
  return {c};
}

const std::vector<Consultation>& consultations() {
  static const std::vector<Consultation> set = [] {
    auto cached = cachedSet();
    return cached.empty() ? synthesisedSet() : cached;
  }();
  return set;
}

std::vector<std::int16_t> mixOf(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::vector<std::int16_t> mixed(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<std::int16_t>(std::clamp((i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0), -32768, 32767));
  return mixed;
}

// The patient's voice as the mic hears it from the speakers: -20 dB, 30 ms late.
std::vector<std::int16_t> withEcho(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& system) {
  std::vector<std::int16_t> echo(mic.size());
  for (std::size_t i = kRate * 3 / 100; i < echo.size() && i - kRate * 3 / 100 < system.size(); ++i)
    echo[i] = static_cast<std::int16_t>(system[i - kRate * 3 / 100] / 10);
  return mixOf(mic, echo);
}

// A room's hiss on the mic, about -50 dBFS.
std::vector<std::int16_t> withHiss(const std::vector<std::int16_t>& mic) {
  std::vector<std::int16_t> hiss(mic.size());
  std::uint32_t state = 12345;
  for (auto& s : hiss) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(static_cast<int>(state >> 24) - 128);
  }
  return mixOf(mic, hiss);
}

// The segments the command and HTTP engines get: cut at pauses, at most 30 s.
std::vector<TimeSpan> segmentsOf(const std::vector<std::int16_t>& mixed) {
  Segmenter segmenter(SegmentRules::forMaxSeconds(30));
  std::vector<TimeSpan> segments;
  double last = 0;
  for (auto cut : segmenter.take(mixed)) {
    segments.push_back({last, static_cast<double>(cut) / kRate});
    last = segments.back().endSeconds;
  }
  segments.push_back({last, static_cast<double>(mixed.size()) / kRate});
  return segments;
}

Speaker speakerAt(const std::vector<SpeakerSegment>& parts, double t) {
  for (const auto& p : parts)
    if (t >= p.startSeconds && t < p.endSeconds) return p.speaker;
  return Speaker::Unknown;
}

// The share of the reference turns' time labelled with their speaker (while two talk at once,
// either is right), in 10 ms steps.
double accuracy(const std::vector<SpeakerSegment>& parts, const std::vector<Turn>& turns) {
  std::size_t right = 0, all = 0;
  for (const Turn& turn : turns)
    for (double t = turn.start; t < turn.end; t += 0.01) {
      ++all;
      const Speaker said = speakerAt(parts, t);
      right += std::any_of(turns.begin(), turns.end(),
                           [&](const Turn& other) { return other.speaker == said && t >= other.start && t < other.end; });
    }
  return all ? static_cast<double>(right) / static_cast<double>(all) : 0;
}

class SpeakersOnSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    if (consultations().empty()) GTEST_SKIP() << "no consultation set and no espeak-ng";
  }
};

TEST_F(SpeakersOnSpeech, LabelsTheTurnsOfACallFromItsTwoTracks) {
  struct Case {
    const char* what;
    bool echo, hiss;
  };
  const Case cases[] = {{"each voice on its own track", false, false},
                        {"the patient leaking into the mic at -20 dB, 30 ms late", true, false},
                        {"leaking into a hissing mic", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double rightTime = 0, allTime = 0;
    for (const Consultation& visit : consultations()) {
      SCOPED_TRACE(visit.name);
      auto mic = c.echo ? withEcho(visit.clinician, visit.patient) : visit.clinician;
      if (c.hiss) mic = withHiss(mic);
      const auto parts = attributeSpeakers(std::span<const std::int16_t>(mic), std::span<const std::int16_t>(visit.patient),
                                           segmentsOf(mixOf(visit.clinician, visit.patient)));
      const double share = accuracy(parts, visit.turns);
      std::printf("%s, %s: %.1f%% of turn time labelled right\n", c.what, visit.name.c_str(), 100 * share);
      double turnTime = 0;
      for (const Turn& t : visit.turns) turnTime += t.end - t.start;
      rightTime += share * turnTime, allTime += turnTime;
      // Every turn is mostly labelled with its speaker.
      for (const Turn& turn : visit.turns) {
        const double middle = (turn.start + turn.end) / 2;
        EXPECT_EQ(speakerAt(parts, middle), turn.speaker) << "turn at " << turn.start;
      }
      EXPECT_GE(share, 0.85);
    }
    std::printf("%s, whole set: %.1f%%\n", c.what, 100 * rightTime / allTime);
  }
}

// The first clinician turn and the first patient turn, the patient starting a second before the
// clinician ends: one segment, split in the overlap, however loud the clinician against the
// patient's leaking voice.
TEST_F(SpeakersOnSpeech, SplitsWhereBothTalkAtOnce) {
  const Consultation& visit = consultations().front();
  const auto turnOf = [&](Speaker who) {
    return *std::find_if(visit.turns.begin(), visit.turns.end(), [&](const Turn& t) { return t.speaker == who; });
  };
  const auto cut = [](const std::vector<std::int16_t>& track, const Turn& t, double gain) {
    std::vector<std::int16_t> out;
    for (auto i = static_cast<std::size_t>(t.start * kRate); i < static_cast<std::size_t>(t.end * kRate); ++i)
      out.push_back(static_cast<std::int16_t>(track[i] * gain));
    return out;
  };
  for (const double clinicianGain : {1.0, 0.3}) {
    SCOPED_TRACE(clinicianGain);
    const auto clinician = cut(visit.clinician, turnOf(Speaker::Clinician), clinicianGain);
    const auto patient = cut(visit.patient, turnOf(Speaker::Patient), 1);
    ASSERT_GT(clinician.size(), 2 * kRate);
    const std::size_t patientFrom = kRate / 2 + clinician.size() - kRate;
    std::vector<std::int16_t> mic(kRate / 2), system(patientFrom);
    mic.insert(mic.end(), clinician.begin(), clinician.end());
    system.insert(system.end(), patient.begin(), patient.end());
    system.resize(system.size() + kRate / 2);
    mic.resize(system.size());
    mic = withEcho(mic, system);
    const std::vector<TimeSpan> whole{{0, static_cast<double>(system.size()) / kRate}};
    const auto parts = attributeSpeakers(std::span<const std::int16_t>(mic), std::span<const std::int16_t>(system), whole);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].speaker, Speaker::Clinician);
    EXPECT_EQ(parts[1].speaker, Speaker::Patient);
    const double overlapFrom = static_cast<double>(patientFrom) / kRate, overlapTo = overlapFrom + 1;
    EXPECT_GE(parts[0].endSeconds, overlapFrom - 0.25);
    EXPECT_LE(parts[0].endSeconds, overlapTo + 0.25);
    std::printf("clinician at %+.0f dB: overlap %.2f-%.2f s, split at %.2f s\n", 20 * std::log10(clinicianGain), overlapFrom,
                overlapTo, parts[0].endSeconds);
  }
}

TEST_F(SpeakersOnSpeech, ADictationIsTheClinicianAloneAndReadsUnprefixed) {
  for (const Consultation& visit : consultations()) {
    SCOPED_TRACE(visit.name);
    const std::vector<std::int16_t> silent(visit.clinician.size());
    const auto parts = attributeSpeakers(std::span<const std::int16_t>(visit.clinician), std::span<const std::int16_t>(silent),
                                         segmentsOf(visit.clinician));
    std::vector<TranscribedSegment> transcribed;
    for (const auto& p : parts) {
      EXPECT_NE(p.speaker, Speaker::Patient) << "at " << p.startSeconds;
      transcribed.push_back({p.startSeconds, p.endSeconds, p.speaker, "words", "words"});
    }
    const auto texts = formatTurns(transcribed);
    EXPECT_EQ(texts.original.find(':'), std::string::npos);
    EXPECT_EQ(texts.original.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::backend

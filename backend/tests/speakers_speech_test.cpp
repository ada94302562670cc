// Who spoke, on real speech: a consultation's two voices (consultation_set.h), the clinician's on
// the microphone and the patient's on the system track, with the patient's voice leaking into the
// mic, both talking at once, and a dictation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "consultation_set.h"
#include "speakers/turns.h"

namespace orvane::backend {
namespace {
using namespace testing;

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

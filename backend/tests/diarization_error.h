#pragma once
// Test support: the diarization error rate of turns found in one microphone's recording against
// a consultation's reference turns, the usual measure: (missed speech + false alarm + speaker
// confusion) over the reference's speech time, each found voice mapped to the reference speaker
// it overlaps most (the best one-to-one mapping). Counted in 10 ms steps; times within `collar`
// seconds of a reference turn's edges are not scored (0.25 s is the customary collar, as the
// synthesised turns' edges hold a little silence). Shared by the diarization tests and the
// benchmark.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "consultation_set.h"
#include "engines/sherpa_diarizer.h"

namespace orvane::backend::testing {

struct DiarizationError {
  double missed = 0, falseAlarm = 0, confusion = 0, speech = 0;  // seconds
  double rate() const { return speech > 0 ? (missed + falseAlarm + confusion) / speech : 0; }
};

inline int speakerIndex(Speaker s) { return s == Speaker::Clinician ? 0 : s == Speaker::Patient ? 1 : -1; }

// Which found voice is which reference speaker: found[i] → reference index, by the most overlap.
inline std::vector<int> voiceMapping(const std::vector<DiarizedTurn>& found, const std::vector<Turn>& turns) {
  const int voices = voicesIn(found);
  std::vector<std::vector<double>> overlap(voices, std::vector<double>(2, 0));
  for (const auto& f : found)
    for (const auto& t : turns)
      if (speakerIndex(t.speaker) >= 0)
        overlap[f.voice][speakerIndex(t.speaker)] += std::max(0.0, std::min(f.endSeconds, t.end) - std::max(f.startSeconds, t.start));
  std::vector<int> order(voices);
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> best(voices, -1);
  double bestOverlap = -1;
  do {  // order[k] is the voice given reference speaker k (k < 2); the rest map to none
    double sum = 0;
    for (int k = 0; k < std::min(voices, 2); ++k) sum += overlap[order[k]][k];
    if (sum > bestOverlap) {
      bestOverlap = sum;
      std::fill(best.begin(), best.end(), -1);
      for (int k = 0; k < std::min(voices, 2); ++k) best[order[k]] = k;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

inline DiarizationError diarizationError(const std::vector<DiarizedTurn>& found, const std::vector<Turn>& turns,
                                         double collar = 0.25) {
  constexpr double kStep = 0.01;
  const auto mapping = voiceMapping(found, turns);
  double end = 0;
  for (const auto& t : turns) end = std::max(end, t.end);
  for (const auto& f : found) end = std::max(end, f.endSeconds);
  DiarizationError e;
  for (double t = kStep / 2; t < end; t += kStep) {
    bool nearEdge = false;
    int refCount = 0, hypCount = 0, correct = 0;
    bool refHas[2] = {false, false};
    for (const auto& r : turns) {
      if (std::abs(t - r.start) < collar || std::abs(t - r.end) < collar) nearEdge = true;
      if (t >= r.start && t < r.end && speakerIndex(r.speaker) >= 0 && !refHas[speakerIndex(r.speaker)]) {
        refHas[speakerIndex(r.speaker)] = true;
        ++refCount;
      }
    }
    if (nearEdge) continue;
    std::vector<bool> hypHas(mapping.size(), false);
    for (const auto& f : found)
      if (t >= f.startSeconds && t < f.endSeconds && !hypHas[f.voice]) {
        hypHas[f.voice] = true;
        ++hypCount;
        if (mapping[f.voice] >= 0 && refHas[mapping[f.voice]]) ++correct;
      }
    e.speech += refCount * kStep;
    e.missed += std::max(0, refCount - hypCount) * kStep;
    e.falseAlarm += std::max(0, hypCount - refCount) * kStep;
    e.confusion += (std::min(refCount, hypCount) - correct) * kStep;
  }
  return e;
}

}  // namespace orvane::backend::testing

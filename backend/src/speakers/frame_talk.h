#pragma once
// Who talks in each 20 ms frame of a call, from the microphone's and the system track's levels.
// The patient's voice, played by the speakers, leaks into the microphone: a frame where the mic
// follows the system track in time, clearly quieter, is the patient's alone. Both voiced with the
// mic louder than leakage can be is both talking at once.
#include <span>
#include <vector>

#include "speakers/voice_activity.h"

namespace orvane::backend {

enum class FrameTalk { Nobody, Clinician, Patient, Both };

struct EchoRules {
  double leakMarginDb = 6;    // leakage is at least this much quieter than the system track
  int maxLagFrames = 10;      // the echo arrives up to this many frames (200 ms) late
  int windowFrames = 12;      // correlation over this many frames either side
  double minCorrelation = 0.6;  // the mic's level follows the system's at least this closely
};

// One label per frame of the longer track (a missing frame of the shorter one is silence).
std::vector<FrameTalk> frameTalk(std::span<const double> micDb, std::span<const double> systemDb,
                                 const VoiceRules& voice = {}, const EchoRules& echo = {});

}  // namespace orvane::backend

#pragma once
// The energy of a track in short frames, in dB relative to full scale: what the speaker rules
// compare between the microphone and the system track.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::backend {

inline constexpr std::size_t kLevelFrame = 320;  // 20 ms at 16 kHz
inline constexpr double kFrameSeconds = 0.02;
inline constexpr double kSilenceDb = -120;  // digital silence, so levels stay finite

// One level per whole frame (a last partial frame counts as a frame of its own). Samples in
// [-1, 1]; a full-scale sine is -3 dB.
std::vector<double> frameLevelsDb(std::span<const float> samples);
// The same for 16-bit samples (full scale 32768).
std::vector<double> frameLevelsDb(std::span<const std::int16_t> samples);

}  // namespace orvane::backend

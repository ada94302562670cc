#pragma once
// Who spoke when in one microphone's recording: sherpa-onnx's offline speaker diarization (a
// pyannote segmentation model, a speaker embedding model, then clustering), through its C API.
// The library ends the whole process on a damaged or foreign model file, so the backend runs it
// in a fresh backend process started with kDiarizeFlag (diarizeInFreshProcess), which prints the
// turns as JSON on standard output.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "engines/model_check.h"
#include "result/result.h"
#include "speakers/room_speakers.h"

namespace orvane::backend {

inline constexpr std::string_view kDiarizeFlag = "--diarize-in-room";

using DiarizedTurn = VoiceTurn;

// The diarization in this process; 16 kHz samples in [-1, 1]. May end the process on a bad model.
Result<std::vector<DiarizedTurn>> diarizeInThisProcess(const DiarizationSettings& settings, std::span<const float> samples);

// `python_backend --diarize-in-room SEGMENTATION EMBEDDING WAV SPEAKERS THRESHOLD THREADS`: prints the turns
// ([[start, end, speaker], …]) and returns 0, or says why on standard error and returns 1.
int diarizeCommand(std::span<const std::string> args);

// The turns of a 16 kHz mono WAV file, from a fresh backend process within `check.timeout`.
Result<std::vector<DiarizedTurn>> diarizeInFreshProcess(const ModelCheck& check, const DiarizationSettings& settings,
                                                       const std::filesystem::path& wav);

// Why the models cannot be used (a file missing), or empty.
std::string diarizationModelProblem(const DiarizationSettings& settings);

}  // namespace orvane::backend

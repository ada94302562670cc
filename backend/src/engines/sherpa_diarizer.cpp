#include "engines/sherpa_diarizer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "audio/wav_reader.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "sherpa-onnx/c-api/c-api.h"

namespace orvane::backend {
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 16000;

// The library's clusters renumbered by first appearance, so "speaker_1" is whoever spoke first.
std::vector<DiarizedTurn> inOrderOfFirstWords(std::vector<DiarizedTurn> turns) {
  std::sort(turns.begin(), turns.end(), [](const DiarizedTurn& a, const DiarizedTurn& b) { return a.startSeconds < b.startSeconds; });
  std::map<int, int> number;
  for (DiarizedTurn& turn : turns) {
    const auto found = number.try_emplace(turn.voice, static_cast<int>(number.size())).first;
    turn.voice = found->second;
  }
  return turns;
}

}  // namespace

std::string diarizationModelProblem(const DiarizationSettings& settings) {
  std::error_code ec;
  for (const auto& [what, path] : {std::pair{"segmentation", &settings.segmentationModel},
                                   std::pair{"speaker embedding", &settings.embeddingModel}}) {
    if (path->empty()) return std::string("no ") + what + " model is named";
    if (!fs::is_regular_file(*path, ec)) return std::string("the ") + what + " model " + path->string() + " is missing";
  }
  return {};
}

Result<std::vector<DiarizedTurn>> diarizeInThisProcess(const DiarizationSettings& settings, std::span<const float> samples) {
  if (auto problem = diarizationModelProblem(settings); !problem.empty()) return Failure{problem};
  const std::string segmentation = utf8Of(settings.segmentationModel), embedding = utf8Of(settings.embeddingModel);
  SherpaOnnxOfflineSpeakerDiarizationConfig config{};
  config.segmentation.pyannote.model = segmentation.c_str();
  config.segmentation.num_threads = settings.threads;
  // 10-second windows half overlapping, not the library's nine tenths: four times less work, and
  // the same error on the consultation set (bench/backend/diarization_bench.cpp).
  config.segmentation.pyannote.window_shift_ratio = 0.5f;
  config.segmentation.provider = "cpu";
  config.embedding.model = embedding.c_str();
  config.embedding.num_threads = settings.threads;
  config.embedding.provider = "cpu";
  config.clustering.num_clusters = settings.speakers;
  config.clustering.threshold = settings.threshold;
  config.min_duration_on = 0.3f;
  config.min_duration_off = 0.5f;
  const auto* diarizer = SherpaOnnxCreateOfflineSpeakerDiarization(&config);
  if (!diarizer) return Failure{"sherpa-onnx refused the diarization models"};
  std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarization, void (*)(const SherpaOnnxOfflineSpeakerDiarization*)> owned(
      diarizer, SherpaOnnxDestroyOfflineSpeakerDiarization);
  if (SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(diarizer) != kRate)
    return Failure{"the segmentation model does not take 16 kHz audio"};
  std::vector<DiarizedTurn> turns;
  if (samples.empty()) return turns;
  const auto* result = SherpaOnnxOfflineSpeakerDiarizationProcess(diarizer, samples.data(), static_cast<int32_t>(samples.size()));
  if (!result) return Failure{"the diarization gave no result"};
  const int count = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result);
  const auto* segments = SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result);
  for (int i = 0; segments && i < count; ++i) turns.push_back({segments[i].start, segments[i].end, segments[i].speaker});
  if (segments) SherpaOnnxOfflineSpeakerDiarizationDestroySegment(segments);
  SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result);
  return inOrderOfFirstWords(std::move(turns));
}

int diarizeCommand(std::span<const std::string> args) {
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: %s SEGMENTATION EMBEDDING WAV SPEAKERS THRESHOLD THREADS\n", std::string(kDiarizeFlag).c_str());
    return 1;
  }
  DiarizationSettings settings;
  settings.segmentationModel = pathFromUtf8(args[0]);
  settings.embeddingModel = pathFromUtf8(args[1]);
  settings.speakers = std::clamp(std::atoi(args[3].c_str()), 0, 8);
  settings.threshold = static_cast<float>(std::clamp(std::atof(args[4].c_str()), 0.01, 2.0));
  settings.threads = std::clamp(std::atoi(args[5].c_str()), 1, 64);
  WavReader reader;
  std::string error;
  std::vector<float> samples;
  std::vector<std::int16_t> piece;
  if (reader.open(pathFromUtf8(args[2]), kRate, error)) {
    samples.reserve(reader.totalSamples());
    while (reader.read(kRate * 10, piece, error) && !piece.empty())
      for (std::int16_t s : piece) samples.push_back(static_cast<float>(s) / 32768.0f);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto turns = diarizeInThisProcess(settings, samples);
  if (!turns) {
    std::fprintf(stderr, "%s\n", turns.error().c_str());
    return 1;
  }
  auto out = nlohmann::json::array();
  for (const DiarizedTurn& t : turns.value()) out.push_back({t.startSeconds, t.endSeconds, t.voice});
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

Result<std::vector<DiarizedTurn>> diarizeInFreshProcess(const ModelCheck& check, const DiarizationSettings& settings,
                                                       const fs::path& wav) {
  if (auto problem = diarizationModelProblem(settings); !problem.empty()) return Failure{problem};
  const ProcessOutcome outcome =
      runProcess({check.program,
                  {std::string(kDiarizeFlag), utf8Of(settings.segmentationModel), utf8Of(settings.embeddingModel), utf8Of(wav),
                   std::to_string(settings.speakers), std::to_string(settings.threshold), std::to_string(settings.threads)},
                  check.timeout},
                 {});
  if (!outcome.startError.empty()) return Failure{check.program.string() + " did not start (" + outcome.startError + ")"};
  if (outcome.timedOut) return Failure{"the diarization took longer than " + std::to_string(check.timeout.count()) + " seconds"};
  if (outcome.exitCode != 0) {
    std::string said = outcome.errTail;
    std::replace(said.begin(), said.end(), '\n', ' ');
    while (!said.empty() && said.back() == ' ') said.pop_back();
    return Failure{"the diarization models could not be used; they may be damaged" +
                   (said.empty() ? std::string() : " (the library said: " + said.substr(0, 400) + ")")};
  }
  const auto parsed = nlohmann::json::parse(outcome.out, nullptr, false);
  if (!parsed.is_array()) return Failure{"the diarization gave no readable result"};
  std::vector<DiarizedTurn> turns;
  for (const auto& t : parsed) {
    if (!t.is_array() || t.size() != 3 || !t[0].is_number() || !t[1].is_number() || !t[2].is_number_integer())
      return Failure{"the diarization gave no readable result"};
    turns.push_back({t[0].get<double>(), t[1].get<double>(), t[2].get<int>()});
  }
  return turns;
}

}  // namespace orvane::backend

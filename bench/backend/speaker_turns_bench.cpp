// Who spoke on a call: the share of turn time labelled right on the consultation set (two voices,
// with and without the patient leaking into the mic), and how long the rules take for an hour.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "consultation_set.h"
#include "speakers/attribute_speakers.h"
#include "speakers/frame_levels.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;

bool quick() { return std::getenv("ORVANE_BENCH_QUICK") != nullptr; }

// Counters: `right_pct`, the share of the set's turn time labelled with its speaker.
void LabellingAccuracy(benchmark::State& state) {
  const bool echo = state.range(0) != 0;
  const auto& set = consultations();
  if (set.empty()) return state.SkipWithError("no consultation set and no espeak-ng");
  double right = 0, all = 0;
  for (auto _ : state) {
    right = 0, all = 0;
    for (const Consultation& visit : set) {
      const auto mic = echo ? withHiss(withEcho(visit.clinician, visit.patient)) : visit.clinician;
      const auto parts = attributeSpeakers(std::span<const std::int16_t>(mic), std::span<const std::int16_t>(visit.patient),
                                           segmentsOf(mixOf(visit.clinician, visit.patient)));
      double turnTime = 0;
      for (const Turn& t : visit.turns) turnTime += t.end - t.start;
      right += accuracy(parts, visit.turns) * turnTime, all += turnTime;
    }
  }
  state.counters["right_pct"] = 100 * right / all;
  state.counters["turn_seconds"] = all;
  state.SetLabel(set.size() == 1 ? set.front().name : "consultation set");
}
BENCHMARK(LabellingAccuracy)->ArgName("echo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The rules on an hour's frame levels (what a recording's files give), in 30 s segments of
// alternating voices with leakage.
void RulesForAnHour(benchmark::State& state) {
  const std::size_t frames = (quick() ? 60 : 3600) * 50;
  std::mt19937 random(1);
  std::normal_distribution<double> wobble(0, 4);
  std::vector<double> mic(frames), system(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const bool patient = f / 400 % 2 == 1, pause = f % 400 > 370;
    const double voice = -25 + wobble(random);
    system[f] = patient && !pause ? voice : -90;
    mic[f] = pause ? -70 : patient && f > 0 ? system[f - 1] - 20 : voice;
  }
  std::vector<TimeSpan> segments;
  for (double t = 0; t < frames * kFrameSeconds; t += 30) segments.push_back({t, std::min(t + 30, frames * kFrameSeconds)});
  for (auto _ : state) benchmark::DoNotOptimize(attributeLevels(mic, system, segments));
  state.counters["audio_seconds"] = frames * kFrameSeconds;
}
BENCHMARK(RulesForAnHour)->Unit(benchmark::kMillisecond);

// The frame levels of a minute of one track.
void LevelsOfAMinute(benchmark::State& state) {
  std::vector<std::int16_t> samples(60 * 16000);
  std::mt19937 random(2);
  for (auto& s : samples) s = static_cast<std::int16_t>(random() % 2000) - 1000;
  for (auto _ : state) benchmark::DoNotOptimize(frameLevelsDb(std::span<const std::int16_t>(samples)));
}
BENCHMARK(LevelsOfAMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Who spoke in the room: the diarization error rate of the built-in models on the consultation set
// played into one microphone (both voices mixed, with a room's hiss), against the script's turn
// times; its time per minute of audio; and, for the threshold that decides how many voices there
// are, how a sweep of it does on speech outside that set. Goal: at most 15 % on each visit; the
// program fails when a visit misses it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "diarization_error.h"
#include "../support/quick_mode.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;

constexpr double kGoalPct = 15;

// One row of the table printed at the end.
struct Row {
  std::string visit;
  double minutes, der, missed, falseAlarm, confusion, strict, secondsPerMinute;
  int voices;
};
std::vector<Row>& table() {
  static std::vector<Row> rows;
  return rows;
}

// The models backend/models/diarization-models.sh makes (once, cached outside the clone).
const DiarizationSettings& models() {
  static const DiarizationSettings settings = diarizationModels();
  return settings;
}

std::vector<float> floats(const std::vector<std::int16_t>& samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] / 32768.0f;
  return out;
}

// Arg: the visit (0-based); counters: der_pct (0.25 s collar), der_strict_pct (none), voices
// found, seconds of diarization per minute of audio.
void DiarizationErrorRate(benchmark::State& state) {
  static const auto set = piperSet();
  const auto visit = static_cast<std::size_t>(state.range(0));
  if (visit >= set.size()) return state.SkipWithError("no such visit in the consultation set");
  if (!diarizationModelProblem(models()).empty()) return state.SkipWithError(diarizationModelProblem(models()).c_str());
  const Consultation& c = set[visit];
  const auto mic = floats(withHiss(mixOf(c.clinician, c.patient)));
  std::vector<DiarizedTurn> turns;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto found = diarizeInThisProcess(models(), mic);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!found) return state.SkipWithError(found.error().c_str());
    turns = found.value();
  }
  const int voices = voicesIn(turns);
  const auto scored = diarizationError(turns, c.turns), strict = diarizationError(turns, c.turns, 0);
  state.counters["der_pct"] = 100 * scored.rate();
  state.counters["missed_pct"] = 100 * scored.missed / scored.speech;
  state.counters["false_alarm_pct"] = 100 * scored.falseAlarm / scored.speech;
  state.counters["confusion_pct"] = 100 * scored.confusion / scored.speech;
  state.counters["der_strict_pct"] = 100 * strict.rate();
  state.counters["voices"] = voices;
  state.counters["audio_minutes"] = mic.size() / 16000.0 / 60;
  state.counters["s_per_audio_min"] = seconds / (mic.size() / 16000.0 / 60);
  state.SetLabel(c.name);
  table().push_back({c.name, mic.size() / 16000.0 / 60, 100 * scored.rate(), 100 * scored.missed / scored.speech,
                     100 * scored.falseAlarm / scored.speech, 100 * scored.confusion / scored.speech, 100 * strict.rate(),
                     seconds / (mic.size() / 16000.0 / 60), voices});
}
BENCHMARK(DiarizationErrorRate)->ArgName("visit")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

// One reader's LibriVox sentences, 0.5 s apart.
std::vector<float> oneReader() {
  std::vector<float> samples;
  for (const auto& sample : librivoxSamples()) {
    const auto wav = floats(readWav(sample.wav).samples);
    samples.insert(samples.end(), wav.begin(), wav.end());
    samples.insert(samples.end(), 8000, 0.0f);
  }
  return samples;
}

// Two real voices outside the consultation set: the LibriVox reader's sentences taking turns with
// the AN4 recordings of pocketsphinx-testdata (another speaker), with their reference turns.
std::pair<std::vector<float>, std::vector<Turn>> twoReaders() {
  std::vector<std::vector<float>> other;
  for (const char* name : {"goforward.raw", "numbers.raw", "something.raw"}) {
    std::ifstream in(kSpeechTestData / name, std::ios::binary);
    std::vector<float> clip;
    std::int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) clip.push_back(s / 32768.0f);
    other.push_back(std::move(clip));
  }
  std::vector<float> samples;
  std::vector<Turn> turns;
  const auto place = [&](Speaker who, const std::vector<float>& clip) {
    samples.insert(samples.end(), 7200, 0.0f);
    const double start = samples.size() / 16000.0;
    samples.insert(samples.end(), clip.begin(), clip.end());
    turns.push_back({who, start, samples.size() / 16000.0});
  };
  const auto readers = librivoxSamples();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    place(Speaker::Clinician, floats(readWav(readers[i].wav).samples));
    if (i < other.size()) place(Speaker::Patient, other[i]);
  }
  return {samples, turns};
}

// One LibriVox reader joined: one voice should be found.
void OneReader(benchmark::State& state) {
  if (!diarizationModelProblem(models()).empty()) return state.SkipWithError(diarizationModelProblem(models()).c_str());
  const auto samples = oneReader();
  int voices = 0;
  for (auto _ : state) {
    auto found = diarizeInThisProcess(models(), samples);
    if (!found) return state.SkipWithError(found.error().c_str());
    voices = voicesIn(found.value());
  }
  state.counters["voices"] = voices;
  state.counters["audio_seconds"] = samples.size() / 16000.0;
}
BENCHMARK(OneReader)->Unit(benchmark::kMillisecond)->Iterations(1);

// The voice threshold on real speech outside the consultation set: one reader (one voice wanted)
// and two readers taking turns (two wanted, few errors). Arg: the threshold in hundredths.
void VoiceThreshold(benchmark::State& state) {
  if (!diarizationModelProblem(models()).empty()) return state.SkipWithError(diarizationModelProblem(models()).c_str());
  DiarizationSettings settings = models();
  settings.threshold = static_cast<float>(state.range(0)) / 100;
  static const auto reader = oneReader();
  static const auto two = twoReaders();
  int one = 0, pair = 0;
  double der = 0;
  for (auto _ : state) {
    auto a = diarizeInThisProcess(settings, reader);
    auto b = diarizeInThisProcess(settings, two.first);
    if (!a || !b) return state.SkipWithError("diarization failed");
    one = voicesIn(a.value()), pair = voicesIn(b.value());
    der = diarizationError(b.value(), two.second).rate();
  }
  state.counters["reader_voices"] = one;
  state.counters["two_voices"] = pair;
  state.counters["two_der_pct"] = 100 * der;
}
BENCHMARK(VoiceThreshold)->ArgName("hundredths")->DenseRange(10, 60, 10)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ten minutes of the first visit looped: what diarization adds to Stop for a 10-minute recording.
void TenMinutes(benchmark::State& state) {
  static const auto set = piperSet();
  if (set.empty() || !diarizationModelProblem(models()).empty()) return state.SkipWithError("no set or no models");
  const auto one = floats(mixOf(set[0].clinician, set[0].patient));
  std::vector<float> samples;
  const std::size_t want = orvane::bench::sized(10, 1) * 60 * 16000;
  while (samples.size() < want) samples.insert(samples.end(), one.begin(), one.begin() + std::min(one.size(), want - samples.size()));
  for (auto _ : state) {
    auto found = diarizeInThisProcess(models(), samples);
    if (!found) return state.SkipWithError(found.error().c_str());
  }
  state.counters["audio_minutes"] = samples.size() / 16000.0 / 60;
}
BENCHMARK(TenMinutes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (table().empty()) return 0;
  std::printf("\n  diarization error on the consultation set in one microphone (collar 0.25 s; goal <= %.0f %%)\n", kGoalPct);
  std::printf("  %-8s %6s %7s %7s %7s %7s %8s %6s %9s\n", "visit", "min", "DER%", "miss%", "fa%", "conf%", "strict%",
              "voices", "s/min");
  bool met = true;
  for (const Row& r : table()) {
    std::printf("  %-8s %6.2f %7.1f %7.1f %7.1f %7.1f %8.1f %6d %9.2f\n", r.visit.c_str(), r.minutes, r.der, r.missed,
                r.falseAlarm, r.confusion, r.strict, r.voices, r.secondsPerMinute);
    met = met && r.der <= kGoalPct;
  }
  if (!met) std::printf("  the goal is not met\n");
  return met ? 0 : 1;
}

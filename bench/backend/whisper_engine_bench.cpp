// The built-in Whisper engine ("tiny" and "base", English-only exports) against the built-in
// PocketSphinx engine and against PyPI's faster-whisper (bench/backend/whisper_reference.sh, the
// same openai checkpoints) on the same clips in the same run, every engine on two threads and the
// whole run pinned to two CPUs: word error rate, real-time factor, load time and peak memory
// (each engine and size in a process of its own). Clips: the librivox set of
// pocketsphinx-testdata, and the synthesised consultation set (~/.cache/orvane/consultations)
// when it is there. The Whisper engine runs on its float32 graphs and on its int8 graphs (greedy;
// as shipped: int8 for base, float32 for tiny), and as shipped with shorter segments;
// faster-whisper as users run it on a CPU (int8, beam 5) and as the engine decodes (float32,
// greedy). Quick mode: the tiny model on the shortest clip.
// Prints figures with the goals beside them; asserts nothing, but ends with status 1 when it
// could not measure.
// Goals for base: WER on the librivox set <= 8 % and within 1 point of faster-whisper; real-time
// factor <= 0.3 on two cores and <= 1.5 x faster-whisper's; peak memory <= 600 MB.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/cpu_pinning.h"
#include "../support/quick_mode.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "engines/whisper_engine.h"
#include "model_graphs.h"
#include "recorded_run.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;
using namespace orvane::bench;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 2;

struct Clip {
  fs::path wav;
  std::string reference;
};
struct ClipSet {
  std::string name;
  std::vector<Clip> clips;
};

double audioSeconds(const fs::path& wav) { return static_cast<double>(fs::file_size(wav) - kWavHeaderBytes) / 32000.0; }

// The synthesised consultations' mixed tracks, each with its turns' words in order.
std::vector<Clip> consultationClips() {
  std::vector<Clip> clips;
  const char* home = std::getenv("HOME");
  std::error_code ec;
  const fs::path root = fs::path(home ? home : "") / ".cache/orvane/consultations";
  if (!home || !fs::is_directory(root, ec)) return clips;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!fs::exists(entry.path() / ".complete", ec)) continue;
    for (int n = 1;; ++n) {
      const fs::path base = entry.path() / ("visit-" + std::to_string(n));
      std::ifstream turns(base.string() + ".turns.json");
      if (!turns || !fs::exists(base.string() + ".mixed.wav", ec)) break;
      Clip clip{base.string() + ".mixed.wav", ""};
      for (const auto& t : json::parse(turns, nullptr, false)) clip.reference += t.value("text", "") + " ";
      clips.push_back(std::move(clip));
    }
    if (!clips.empty()) break;
  }
  return clips;
}

std::vector<ClipSet> clipSets() {
  std::vector<Clip> librivox;
  for (const auto& s : librivoxSamples()) librivox.push_back({s.wav, s.reference});
  if (quickMode() && !librivox.empty())  // the shortest file alone
    librivox = {*std::min_element(librivox.begin(), librivox.end(), [](const Clip& x, const Clip& y) {
      return fs::file_size(x.wav) < fs::file_size(y.wav);
    })};
  std::vector<ClipSet> sets{{"librivox", librivox}};
  if (!quickMode())
    if (auto visits = consultationClips(); !visits.empty()) sets.push_back({"consultations", visits});
  return sets;
}

// Words as compared: lower case, no punctuation, the abbreviations Whisper writes spelled out as
// the references spell them.
std::string comparable(const std::string& text) {
  static const std::map<std::string, std::string> spelled{{"mr", "mister"}, {"mrs", "missus"}, {"dr", "doctor"}};
  std::string out;
  for (const auto& w : wordsOf(text)) out += (spelled.count(w) ? spelled.at(w) : w) + " ";
  return out;
}

// What one engine made of every clip, from a process of its own.
struct Outcome {
  std::string error;
  double loadSeconds = 0;
  long peakKiB = 0;
  std::map<std::string, std::pair<std::string, double>> clips;  // wav -> text, decoding seconds
};

Outcome failure(std::string error) {
  Outcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

Outcome outcomeOf(const std::string& command) {
  Outcome outcome;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return failure("could not start " + command);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  const json j = json::parse(out.substr(std::min(out.find('{'), out.size())), nullptr, false);
  if (status != 0 || !j.is_object()) return failure("failed (status " + std::to_string(status) + "): " + command + "\n" + out);
  outcome.loadSeconds = j.value("load_seconds", 0.0);
  outcome.peakKiB = j.value("peak_kib", 0L);
  for (const auto& c : j["clips"]) outcome.clips[c.value("wav", "")] = {c.value("text", ""), c.value("seconds", 0.0)};
  return outcome;
}

// Child: one built-in engine ("whisper" or "pocketsphinx") of a size on the WAVs a file names
// (one a line), as JSON.
// `segmentSeconds`: the Whisper engine's longest segment, 0 for its own.
int runEngine(const std::string& kind, const std::string& size, const fs::path& modelDir, const fs::path& list,
              int segmentSeconds) {
  std::unique_ptr<Engine> engine;
  if (kind == "whisper") {
    WhisperSettings settings;
    settings.modelDir = modelDir;
    settings.threads = kThreads;
    if (segmentSeconds > 0) settings.segments.maxSeconds = segmentSeconds;
    engine = std::make_unique<WhisperEngine>(settings);
  } else {
    PocketSphinxSettings settings;
    settings.modelDir = defaultPocketSphinxModelDir();
    engine = std::make_unique<PocketSphinxEngine>(settings);
  }
  const auto started = Clock::now();
  if (const std::string problem = engine->prepare(size); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  json out{{"load_seconds", std::chrono::duration<double>(Clock::now() - started).count()}, {"clips", json::array()}};
  std::vector<fs::path> wavs;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) wavs.push_back(line);
  if (wavs.empty()) return 1;
  const auto accept = [](int) { return true; };
  engine->transcribe(wavs.front(), size, "en", accept);  // warm-up
  for (const auto& wav : wavs) {
    const auto start = Clock::now();
    const TextOrError result = engine->transcribe(wav, size, "en", accept);
    if (!result.ok()) {
      std::fprintf(stderr, "%s: %s\n", wav.c_str(), result.error.c_str());
      return 1;
    }
    out["clips"].push_back({{"wav", wav.string()},
                            {"text", result.text},
                            {"seconds", std::chrono::duration<double>(Clock::now() - start).count()}});
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  out["peak_kib"] = usage.ru_maxrss;
  std::puts(out.dump().c_str());
  return 0;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Row {
  std::string engine, size;
  Outcome outcome;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--engine") == 0)
    return runEngine(argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]));
  // Quick mode runs beside another benchmark: left unpinned, so that the two do not share two CPUs.
  const std::string cpus = quickMode() ? std::string() : pinToCpus(2);
  const auto sets = clipSets();
  if (sets.front().clips.empty() || !pocketSphinxModelProblem(defaultPocketSphinxModelDir()).empty()) {
    std::puts("whisper_engine_bench: needs pocketsphinx-en-us and pocketsphinx-testdata (scripts/setup.sh)");
    return 1;
  }
  const std::vector<std::string> sizes = quickMode() ? std::vector<std::string>{"tiny"} : std::vector<std::string>{"tiny", "base"};
  TempFolder scratch;
  std::string list;
  for (const auto& set : sets)
    for (const auto& clip : set.clips) list += clip.wav.string() + "\n";
  const fs::path listFile = scratch.path() / "clips.txt";
  std::ofstream(listFile) << list;

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string reference = std::string(ORVANE_SOURCE_DIR) + "/bench/backend/whisper_reference.sh";
  std::vector<Row> rows;
  const auto builtIn = [&](const std::string& kind, const std::string& size, const fs::path& modelDir, int segmentSeconds = 0) {
    return outcomeOf(quoted(self) + " --engine " + kind + " " + size + " " + quoted(modelDir.string()) + " " +
                     quoted(listFile.string()) + " " + std::to_string(segmentSeconds));
  };
  rows.push_back({"PocketSphinx (built-in)", "", builtIn("pocketsphinx", "base", "")});
  for (const auto& size : sizes) {
    const fs::path model = whisperModelFolder(size + ".en");
    if (model.empty()) {
      std::printf("whisper_engine_bench: the %s.en export failed (backend/models/whisper-model.sh)\n", size.c_str());
      return 1;
    }
    rows.push_back({"Whisper built-in, float32, greedy", size,
                    builtIn("whisper", size, graphsFolder(model, scratch.path() / ("float32-" + size), Graphs::Float32))});
    rows.push_back({"Whisper built-in, int8, greedy", size,
                    builtIn("whisper", size, graphsFolder(model, scratch.path() / ("int8-" + size), Graphs::Int8))});
    // Greedy decoding without timestamps skips whole sentences of a long segment now and then.
    if (!quickMode()) rows.push_back({"Whisper built-in, as shipped, <=10 s", size, builtIn("whisper", size, model.parent_path(), 10)});
    const std::string fw = quoted(reference) + " --clips " + quoted(listFile.string()) + " --sizes " + size +
                           ".en --threads " + std::to_string(kThreads);
    rows.push_back({"faster-whisper, int8, beam 5", size, outcomeOf(fw + " --compute-type int8 --beam-size 5")});
    if (!quickMode())
      rows.push_back({"faster-whisper, float32, greedy", size, outcomeOf(fw + " --compute-type float32 --beam-size 1")});
  }

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%d threads per engine on CPUs %s; load average %.2f %.2f %.2f\n", kThreads,
              cpus.empty() ? "(not pinned)" : cpus.c_str(), load[0], load[1], load[2]);
  for (const auto& set : sets) {
    double seconds = 0;
    std::size_t words = 0;
    for (const auto& c : set.clips) seconds += audioSeconds(c.wav), words += wordsOf(comparable(c.reference)).size();
    std::printf("  %s set: %zu clips, %.1f s, %zu words\n", set.name.c_str(), set.clips.size(), seconds, words);
  }
  std::printf("%-34s %-5s %-14s %7s %7s %8s %9s\n", "engine", "size", "clips", "WER %", "RTF", "load s", "peak MB");
  // figures[size][engine] = {WER on librivox, RTF over every clip, peak MB, WER on the consultations}
  std::map<std::string, std::map<std::string, std::array<double, 4>>> figures;
  bool failed = false;
  for (const auto& row : rows) {
    if (!row.outcome.error.empty()) {
      std::printf("%-34s %-5s FAILED: %s\n", row.engine.c_str(), row.size.c_str(), row.outcome.error.c_str());
      failed = true;
      continue;
    }
    double allAudio = 0, allDecode = 0;
    for (const auto& set : sets) {
      std::size_t errors = 0, words = 0;
      double audio = 0, decode = 0;
      for (const auto& c : set.clips) {
        const auto found = row.outcome.clips.find(c.wav.string());
        const std::string text = found == row.outcome.clips.end() ? "" : found->second.first;
        errors += wordErrors(comparable(c.reference), comparable(text));
        words += wordsOf(comparable(c.reference)).size();
        audio += audioSeconds(c.wav);
        decode += found == row.outcome.clips.end() ? 0 : found->second.second;
      }
      allAudio += audio, allDecode += decode;
      const double wer = words ? 100.0 * static_cast<double>(errors) / static_cast<double>(words) : 0;
      std::printf("%-34s %-5s %-14s %7.1f %7.3f %8.2f %9.0f\n", row.engine.c_str(), row.size.c_str(), set.name.c_str(),
                  wer, decode / audio, row.outcome.loadSeconds, row.outcome.peakKiB / 1024.0);
      figures[row.size][row.engine][set.name == "librivox" ? 0 : 3] = wer;
    }
    figures[row.size][row.engine][1] = allDecode / allAudio;
    figures[row.size][row.engine][2] = row.outcome.peakKiB / 1024.0;
  }
  const std::string theirs = "faster-whisper, int8, beam 5";
  const double sphinx = figures[""]["PocketSphinx (built-in)"][0];
  for (const auto& size : sizes) {
    // As shipped: the graphs the engine takes when a model folder holds both.
    auto& us = figures[size][size == "tiny" ? "Whisper built-in, float32, greedy" : "Whisper built-in, int8, greedy"];
    auto& them = figures[size][theirs];
    std::printf("goals, %s (as shipped against faster-whisper int8 beam 5; RTF over every clip):\n", size.c_str());
    std::printf("  librivox WER %.1f %% (goal <= 8 %% for base; PocketSphinx %.1f %%), %+.1f points from faster-whisper (goal within 1)\n",
                us[0], sphinx, us[0] - them[0]);
    if (sets.size() > 1)
      std::printf("  consultations WER %.1f %%, %+.1f points from faster-whisper\n", us[3], us[3] - them[3]);
    std::printf("  real-time factor %.3f on two cores (goal <= 0.3), %.2f x faster-whisper's %.3f (goal <= 1.5)\n", us[1],
                them[1] > 0 ? us[1] / them[1] : 0, them[1]);
    std::printf("  peak memory %.0f MB (goal <= 600 MB for base; faster-whisper %.0f MB)\n", us[2], them[2]);
  }
  return failed ? 1 : 0;
}

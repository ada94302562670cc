// The built-in speech engine against Debian's own pocketsphinx_continuous on the same recorded
// speech in the same run: word error rate and real-time factor over the librivox set of
// pocketsphinx-testdata; then this process's peak memory while the engine transcribes a
// 10-minute recording (the set repeated, with pauses). Prints figures; asserts nothing, but ends
// with status 1 when it could not measure (a package missing, the engine failing).
// Goals: the same word error rate (± 2 points), a real-time factor no worse than 1.1 × the
// command-line tool's, under 300 MB while transcribing 10 minutes.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../backend/tests/speech_corpus.h"
#include "capture/wav_writer.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "../support/quick_mode.h"

extern char** environ;

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using orvane::bench::sized;
const int kRounds = sized(3, 1);  // the median of these is reported
const int kLongSeconds = sized(600, 3);

double secondsOfAudio(const fs::path& wav) { return static_cast<double>(fs::file_size(wav) - kWavHeaderBytes) / 32000.0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs Debian's tool on one file: its transcript (standard output) and the wall time.
std::string runTool(const fs::path& wav, double& seconds) {
  const fs::path model = defaultPocketSphinxModelDir();
  const PocketSphinxModel m = pocketSphinxModelIn(model);
  std::vector<std::string> args = {"pocketsphinx_continuous", "-infile", wav.string(), "-hmm", m.acoustic.string(),
                                   "-lm", m.languageModel.string(), "-dict", m.dictionary.string(), "-logfn", "/dev/null"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "pocketsphinx_continuous", &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close(out[0]);
    close(out[1]);
    seconds = -1;
    return {};
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

struct Side {
  std::size_t errors = 0;
  std::vector<double> seconds;  // per round, decoding only
};

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  auto samples = librivoxSamples();
  if (orvane::bench::quickMode() && samples.size() > 1)  // the shortest file alone
    samples = {*std::min_element(samples.begin(), samples.end(),
                                 [](const auto& x, const auto& y) { return fs::file_size(x.wav) < fs::file_size(y.wav); })};
  if (samples.empty() || !pocketSphinxModelProblem(defaultPocketSphinxModelDir()).empty()) {
    std::puts("speech_engine_bench: needs pocketsphinx-en-us and pocketsphinx-testdata (scripts/setup.sh)");
    return 1;
  }
  double audio = 0;
  std::size_t words = 0;
  for (const auto& s : samples) {
    audio += secondsOfAudio(s.wav);
    words += wordsOf(s.reference).size();
  }

  const long beforeLoad = peakKiB();
  const auto loadStart = Clock::now();
  PocketSphinxEngine engine({defaultPocketSphinxModelDir()});
  if (std::string problem = engine.prepare("base"); !problem.empty()) {
    std::printf("speech_engine_bench: %s\n", problem.c_str());
    return 1;
  }
  const double engineLoad = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const long afterLoad = peakKiB();

  // Both sides start afresh on every file: the tool loads its model, the engine reloads its state
  // (as it does for every recording). The tool's load time alone, on a short silent file, is
  // printed beside it.
  const fs::path scratch = fs::temp_directory_path() / ("orvane-speech-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const fs::path silence = scratch / "silence.wav";
  {
    std::ofstream out(silence, std::ios::binary);
    out << wavHeader(16000, 3200) << std::string(3200, '\0');
  }

  Side ours, tool;
  std::vector<double> toolLoads;
  for (int round = 0; round < kRounds; ++round) {
    double ourTime = 0, toolTime = 0, load = 0;
    runTool(silence, load);
    if (load < 0) {
      std::puts("speech_engine_bench: pocketsphinx_continuous is not installed (Debian package pocketsphinx)");
      fs::remove_all(scratch);
      return 1;
    }
    toolLoads.push_back(load);
    for (const auto& s : samples) {
      const auto start = Clock::now();
      const TextOrError result = engine.transcribe(s.wav, "base", "en", [](int) { return true; });
      ourTime += std::chrono::duration<double>(Clock::now() - start).count();
      double seconds = 0;
      const std::string theirs = runTool(s.wav, seconds);
      toolTime += seconds;
      if (round == 0) {
        ours.errors += wordErrors(s.reference, result.text);
        tool.errors += wordErrors(s.reference, theirs);
      }
    }
    ours.seconds.push_back(ourTime);
    tool.seconds.push_back(toolTime);
  }
  const double ourWer = 100.0 * static_cast<double>(ours.errors) / static_cast<double>(words);
  const double toolWer = 100.0 * static_cast<double>(tool.errors) / static_cast<double>(words);
  const double ourRtf = median(ours.seconds) / audio, toolRtf = median(tool.seconds) / audio;
  std::printf("librivox set: %zu files, %.1f s of speech, %zu words; median of %d rounds\n", samples.size(), audio, words,
              kRounds);
  std::printf("  %-36s WER %5.1f %%   real-time factor %.3f   (first model load %.2f s)\n", "built-in engine", ourWer,
              ourRtf, engineLoad);
  std::printf("  %-36s WER %5.1f %%   real-time factor %.3f   (of it, model load %.2f s a file)\n",
              "pocketsphinx_continuous (Debian)", toolWer, toolRtf, median(toolLoads));
  std::printf("  word error rate difference %+.1f points (goal within ±2); real-time factor ratio %.2f (goal <= 1.10)\n",
              ourWer - toolWer, ourRtf / toolRtf);

  const fs::path longOne = writeSpeechWav(scratch / "ten-minutes.wav", librivoxRecording(static_cast<std::size_t>(kLongSeconds)));
  const auto start = Clock::now();
  const TextOrError result = engine.transcribe(longOne, "base", "en", [](int) { return true; });
  const double longSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d-second recording: %s, %zu words in %.1f s (real-time factor %.3f)\n", kLongSeconds,
              result.ok() ? "transcribed" : "FAILED", wordsOf(result.text).size(), longSeconds, longSeconds / kLongSeconds);
  std::printf("  peak memory: %.0f MB before the model, %.0f MB with it, %.0f MB after the long recording (goal < 300 MB for 10 minutes)\n",
              beforeLoad / 1024.0, afterLoad / 1024.0, peakKiB() / 1024.0);
  fs::remove_all(scratch);
  return result.ok() ? 0 : 1;
}

// The built-in engine transcribing while the backend program records: a 10-minute recording of
// read speech (the librivox set of pocketsphinx-testdata over and over) played into a private
// PulseAudio server, recorded once decoding while recording and once decoding only after Stop.
// For each: the time from the Stop request to transcription_done, the backend's CPU while
// recording (in % of one core), its resident memory as the recording grows, and the transcript's
// word error rate; then the difference between the two transcripts. Prints figures; asserts nothing, but ends with status 1 when it
// could not measure.
// Goals: Stop → text under 3 s while decoding as it records; word error rate within 1 point of
// the decode after Stop.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../support/quick_mode.h"
#include "backend_process.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "pulse_server.h"
#include "speech_corpus.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t kSeconds = orvane::bench::sized<std::size_t>(600, 4);

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 0; i < 13 && fields >> field; ++i)
    if (i >= 11) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), 0 when unreadable.
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

struct Run {
  bool ok = false;
  double stopToText = 0, cpuPercent = 0;
  long rssFirstMinuteKiB = 0, rssEndKiB = 0, peakKiB = 0;
  std::string text, mixed;
};

// One recording of `speech` through the backend; `backlog` is its live decoding setting.
Run record(const PrivatePulseServer& server, const fs::path& dir, const fs::path& speech, const std::string& backlog) {
  Run run;
  BackendUnderTest backend({{"XDG_DATA_HOME", (dir / ("data-" + backlog)).string()},
                            {"ORVANE_BACKEND_CONFIG", (dir / "backend.json").string()},
                            {"PULSE_SERVER", server.address()},
                            {"ORVANE_STT_ENGINE", "pocketsphinx"},
                            {"ORVANE_POCKETSPHINX_MODEL_DIR", ""},
                            {"ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", backlog}});
  if (!backend.started() || !backend.untilType("audio_source_info")) return run;
  backend.send(R"({"action":"set_audio_source","source":"system"})");
  if (!backend.untilType("audio_source_info")) return run;
  backend.send(R"({"action":"toggle_recording"})");
  if (!backend.untilType("recording_started")) return run;
  const double cpuBefore = cpuSeconds(backend.pid());
  const auto start = Clock::now();
  // Resident memory once a minute of audio is in, and at the end: flat means the recording's
  // length costs nothing.
  std::atomic<bool> playing{true};
  std::thread sampler([&] {
    const auto firstMinute = start + std::chrono::seconds(std::min<std::size_t>(60, kSeconds / 2));
    while (playing && Clock::now() < firstMinute) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.rssFirstMinuteKiB = statusKiB(backend.pid(), "VmRSS");
  });
  const int played = server.play(speech).wait();
  playing = false;
  sampler.join();
  if (played != 0) return run;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.rssEndKiB = statusKiB(backend.pid(), "VmRSS");
  const double recorded = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpuPercent = 100.0 * (cpuSeconds(backend.pid()) - cpuBefore) / recorded;
  const auto stop = Clock::now();
  backend.send(R"({"action":"toggle_recording"})");
  auto files = backend.untilType("recording_files");
  if (!files) return run;
  run.mixed = files->back()["mixed_path"];
  auto done = backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; },
                            std::chrono::minutes(10));
  if (!done) return run;
  run.stopToText = std::chrono::duration<double>(Clock::now() - stop).count();
  run.peakKiB = statusKiB(backend.pid(), "VmHWM");
  run.text = done->back()["original"];
  run.ok = true;
  return run;
}

double werPercent(const std::string& reference, const std::string& text) {
  const auto words = wordsOf(reference).size();
  return words ? 100.0 * static_cast<double>(wordErrors(reference, text)) / static_cast<double>(words) : 0;
}

}  // namespace

int main() {
  const auto samples = librivoxSamples();
  if (samples.empty() || !pocketSphinxModelProblem(defaultPocketSphinxModelDir()).empty()) {
    std::puts("live_transcription_bench: needs pocketsphinx-en-us and pocketsphinx-testdata (scripts/setup.sh)");
    return 1;
  }
  PrivatePulseServer server;
  if (!server.ready()) {
    std::puts("live_transcription_bench: the private PulseAudio server did not start");
    return 1;
  }
  TempFolder dir;
  const fs::path speech = writeSpeechWav(dir.path() / "speech.wav", librivoxRecording(kSeconds));
  // The reference: the set's sentences as often as they were played in full.
  std::string reference;
  for (std::size_t played = 0, round = 0; played + 16000 <= kSeconds * 16000; ++round)
    for (const auto& s : samples) {
      played += static_cast<std::size_t>((fs::file_size(s.wav) - 44) / 2) + 16000;
      if (played > kSeconds * 16000) break;
      reference += s.reference + " ";
    }

  std::printf("%zu-second recording of speech (system audio), built-in engine\n", kSeconds);
  const Run live = record(server, dir.path(), speech, "60");
  const Run after = record(server, dir.path(), speech, "0");
  if (!live.ok || !after.ok) {
    std::puts("live_transcription_bench: a recording or its transcription did not finish");
    return 1;
  }
  PocketSphinxEngine engine({defaultPocketSphinxModelDir()});
  const TextOrError whole = engine.prepare("base").empty()
                                ? engine.transcribe(live.mixed, "base", "en", [](int) { return true; })
                                : TextOrError{{}, "no model"};
  for (const auto& [name, run] : {std::pair{"decoding while recording", &live}, std::pair{"decoding after Stop only", &after}})
    std::printf("  %-26s Stop -> text %7.2f s   CPU while recording %5.1f %% of a core   WER %5.1f %%\n", name,
                run->stopToText, run->cpuPercent, werPercent(reference, run->text));
  for (const auto& [name, run] : {std::pair{"decoding while recording", &live}, std::pair{"decoding after Stop only", &after}})
    std::printf("  %-26s resident memory after %zu s of audio %.1f MiB, at Stop %.1f MiB, peak %.1f MiB\n", name,
                std::min<std::size_t>(60, kSeconds / 2), run->rssFirstMinuteKiB / 1024.0, run->rssEndKiB / 1024.0,
                run->peakKiB / 1024.0);
  std::printf("  decoding adds %.1f points of a core while recording; Stop -> text %.2f s (goal < 3 s)\n",
              live.cpuPercent - after.cpuPercent, live.stopToText);
  if (whole.ok())
    std::printf("  the same recording decoded after Stop in this process: WER %5.1f %%; difference %+.1f points "
                "(goal within 1); %.1f %% of words differ\n",
                werPercent(reference, whole.text), werPercent(reference, live.text) - werPercent(reference, whole.text),
                werPercent(whole.text, live.text));
  return whole.ok() ? 0 : 1;
}

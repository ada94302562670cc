#pragma once
// One recording through the backend program, for the live benchmarks: speech played into a
// private PulseAudio server while the backend records the system audio, then Stop. Measures the
// time from the Stop request to transcription_done, the backend's CPU while recording (in % of
// one core) and its resident memory as the recording grows.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "backend_process.h"
#include "pulse_server.h"
#include "speech_corpus.h"

namespace orvane::bench {

namespace fs = std::filesystem;

// utime + stime of a process, in seconds.
inline double cpuSeconds(pid_t pid) {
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
inline long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

struct RecordedRun {
  bool ok = false;
  double stopToText = 0, cpuPercent = 0;
  long rssFirstMinuteKiB = 0, rssEndKiB = 0, peakKiB = 0;
  std::string text, mixed;
};

// One recording of `speech` (`seconds` long) by a backend with these settings in its
// environment (beside its own data folder in `dir`); `model` is the size chosen before it starts.
inline RecordedRun recordThroughBackend(const backend::testing::PrivatePulseServer& server, const fs::path& dir,
                                        const fs::path& speech, std::size_t seconds, const std::string& label,
                                        std::map<std::string, std::string> env, const std::string& model = "base") {
  using Clock = std::chrono::steady_clock;
  using backend::testing::json;
  RecordedRun run;
  env["XDG_DATA_HOME"] = (dir / ("data-" + label)).string();
  env["ORVANE_BACKEND_CONFIG"] = (dir / "backend.json").string();
  env["PULSE_SERVER"] = server.address();
  backend::testing::BackendUnderTest backend(env);
  if (!backend.started() || !backend.untilType("audio_source_info")) return run;
  backend.send(R"({"action":"set_model","model":")" + model + R"("})");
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
    const auto firstMinute = start + std::chrono::seconds(std::min<std::size_t>(60, seconds / 2));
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

// The reference words of `seconds` of backend::testing::librivoxRecording: the set's sentences
// as often as they were played in full.
inline std::string librivoxRecordingReference(std::size_t seconds) {
  const auto samples = backend::testing::librivoxSamples();
  std::string reference;
  for (std::size_t played = 0; !samples.empty() && played + 16000 <= seconds * 16000;)
    for (const auto& s : samples) {
      played += static_cast<std::size_t>((fs::file_size(s.wav) - 44) / 2) + 16000;
      if (played > seconds * 16000) break;
      reference += s.reference + " ";
    }
  return reference;
}

inline double werPercent(const std::string& reference, const std::string& text) {
  const auto words = backend::testing::wordsOf(reference).size();
  return words ? 100.0 * static_cast<double>(backend::testing::wordErrors(reference, text)) / static_cast<double>(words)
               : 0;
}

}  // namespace orvane::bench

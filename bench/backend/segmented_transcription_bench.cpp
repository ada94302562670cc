// The command engine transcribing by segments while a recording is made, driven directly with a
// scripted program (a real process per segment) and read speech (the librivox set of
// pocketsphinx-testdata over and over), fed as the capture feeds it.
//  1. Stop -> text for a 10-minute recording, the program taking 0.1x real time per segment
//     (whisper.cpp's small model on a fast machine), fed at 6x real time (the engine keeps up
//     either way), three runs; and the same program on the whole file after Stop, for comparison.
//  2. Memory over a 3-hour recording fed at 100x real time to a program that answers at once:
//     the resident size after 10 minutes and at the end, and the peak.
// Prints figures; asserts nothing, but ends with status 1 when it could not measure.
// Goals: Stop -> text under 3 s; memory flat (the end within a few MB of 10 minutes in).
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/quick_mode.h"
#include "capture/wav_writer.h"
#include "engines/command_engine.h"
#include "engines/live_transcription.h"
#include "pulse_server.h"
#include "speech_corpus.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t kRecordingSeconds = orvane::bench::sized<std::size_t>(600, 20);
const std::size_t kLongSeconds = orvane::bench::sized<std::size_t>(3 * 3600, 60);
const int kRuns = orvane::bench::sized(3, 1);

// The resident size of this process, in MB.
double residentMb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

double peakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

// A program that sleeps `factor` times its segment's length, then says how many samples it had.
std::shared_ptr<const Engine> scriptedEngine(const fs::path& dir, const std::string& name, int factorThousandths) {
  const fs::path program = dir / name;
  std::ofstream(program) << "#!/bin/sh\n"
                         << "samples=$(( ($(wc -c < \"$1\") - 44) / 2 ))\n"
                         << "ms=$(( samples * " << factorThousandths << " / 16000 ))\n"
                         << "[ $ms -gt 0 ] && sleep $(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))\n"
                         << "echo $samples\n";
  ::chmod(program.c_str(), 0755);
  CommandSettings settings;
  settings.program = program.string();
  settings.args = {"{audio}"};
  return std::make_shared<CommandEngine>(settings);
}

// Plays `seconds` of the speech into the transcription and the recording's file, in 20 ms blocks,
// at `speed` times real time; `during` is called after each block with the seconds recorded.
template <typename During>
bool feed(LiveTranscription& live, const fs::path& wav, const std::vector<std::int16_t>& speech, std::size_t seconds,
          double speed, During during) {
  WavWriter writer;
  std::string error;
  if (!writer.open(wav, error)) return false;
  constexpr std::size_t kBlock = 320;
  const std::uint64_t total = static_cast<std::uint64_t>(seconds) * 16000;
  const auto start = Clock::now();
  for (std::uint64_t at = 0; at < total;) {
    const std::size_t from = at % speech.size();
    const std::size_t n = std::min<std::size_t>({kBlock, speech.size() - from, static_cast<std::size_t>(total - at)});
    const std::span<const std::int16_t> block(speech.data() + from, n);
    if (!writer.append(block, error)) return false;
    live.feed(block);
    at += n;
    during(static_cast<double>(at) / 16000);
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(at * 62.5 / speed)));
  }
  return writer.close(error);
}

std::uint64_t sumOf(const std::string& text) {
  std::uint64_t sum = 0;
  std::istringstream in(text);
  for (std::uint64_t n; in >> n;) sum += n;
  return sum;
}

}  // namespace

int main() {
  const auto speech = librivoxRecording();
  if (speech.empty()) {
    std::puts("segmented_transcription_bench: needs pocketsphinx-testdata (scripts/setup.sh)");
    return 1;
  }
  TempFolder dir;
  const fs::path recording = dir.path() / "recording";
  fs::create_directories(recording);
  const fs::path wav = recording / "mixed.wav";

  std::printf("%zu-second recording of speech, command engine at 0.1x real time per segment, segments of 30 s\n",
              kRecordingSeconds);
  const auto slow = scriptedEngine(dir.path(), "stt-tenth", 100);
  std::vector<double> stopToText;
  for (int run = 0; run < kRuns; ++run) {
    auto live = startLiveTranscription(slow, "base", "en", [] {}, recording);
    if (!live || !feed(*live, wav, speech, kRecordingSeconds, 6.0, [](double) {})) {
      std::puts("segmented_transcription_bench: the recording could not be made");
      return 1;
    }
    const auto stop = Clock::now();
    const TextOrError result = live->finish(wav, [](int) { return true; });
    stopToText.push_back(std::chrono::duration<double>(Clock::now() - stop).count());
    if (!result.ok() || sumOf(result.text) != kRecordingSeconds * 16000 || !live->keepingUp()) {
      std::printf("segmented_transcription_bench: the transcription was incomplete (%s)\n", result.error.c_str());
      return 1;
    }
  }
  std::sort(stopToText.begin(), stopToText.end());
  std::printf("  by segments while recording: Stop -> text median %.2f s (min %.2f, max %.2f; goal < 3 s)\n",
              stopToText[stopToText.size() / 2], stopToText.front(), stopToText.back());
  const auto wholeStart = Clock::now();
  const TextOrError whole = slow->transcribe(wav, "base", "en", [](int) { return true; });
  std::printf("  the whole file after Stop:   Stop -> text %.2f s%s\n",
              std::chrono::duration<double>(Clock::now() - wholeStart).count(), whole.ok() ? "" : " (failed)");

  std::printf("%zu-second recording fed at 100x real time, a program answering at once\n", kLongSeconds);
  const auto fast = scriptedEngine(dir.path(), "stt-fast", 0);
  auto live = startLiveTranscription(fast, "base", "en", [] {}, recording);
  double at10 = 0, before = residentMb();
  bool fellBehind = false;
  if (!live || !feed(*live, wav, speech, kLongSeconds, 100.0, [&](double seconds) {
        if (at10 == 0 && seconds >= std::min<double>(600, kLongSeconds / 2.0)) at10 = residentMb();
      })) {
    std::puts("segmented_transcription_bench: the long recording could not be made");
    return 1;
  }
  fellBehind = !live->keepingUp();
  const double atEnd = residentMb();
  const TextOrError result = live->finish(wav, [](int) { return true; });
  const bool complete = result.ok() && sumOf(result.text) == kLongSeconds * 16000;
  std::printf("  resident: %.1f MB before, %.1f MB %s in, %.1f MB at the end; peak %.1f MB; %s%s\n", before, at10,
              kLongSeconds >= 1200 ? "10 minutes" : "half way", atEnd, peakMb(),
              complete ? "text complete" : "text INCOMPLETE", fellBehind ? " (fell behind)" : "");
  return complete ? 0 : 1;
}

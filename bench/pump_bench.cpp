// The backend output pump against a bare baseline (split lines, parse each stdout line as JSON)
// on the same ~100 MB of mixed backend output: JSON message lines on stdout and text progress
// bars on stderr, handed over in pipe-sized reads. Also a long stderr stream without any line
// end, to show that memory stays flat. Prints bytes per second, peak RSS before and after each
// run, and the pump/baseline throughput ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/output_pump.h"
#include "support/quick_mode.h"

namespace {

using orvane::OutputPump;

const std::size_t kTotalBytes = orvane::bench::sized(std::size_t{100} << 20, std::size_t{1} << 20);
constexpr std::size_t kReadSize = 64 * 1024;  // what one pipe read typically returns

struct Read {
  bool isStderr;
  std::string_view bytes;
};

struct Input {
  std::string out, err;
  std::vector<Read> reads;
  std::size_t total = 0;
};

std::string stdoutLine(std::size_t i) {
  switch (i % 6) {
    case 0:
      return "{\"type\":\"status\",\"text\":\"Transcribing\u2026 chunk " + std::to_string(i) + "\",\"fg\":\"orange\"}\n";
    case 1:
      return "{\"type\":\"progress\",\"mode\":\"percent\",\"value\":" + std::to_string(i % 101) +
             ",\"text\":\"Downloading Whisper model base\u2026 " + std::to_string(i % 101) + "%\"}\n";
    case 2:
      return "{\"type\":\"transcription_done\",\"original\":\"The patient says she has had a bad headache since "
             "yesterday, na\u00efve caf\u00e9 \u2014 line " +
             std::to_string(i) +
             "\",\"medical\":\"Patient reports cephalalgia since yesterday.\"}\n";
    case 3:
      return "{\"type\":\"recording_files\",\"mixed_path\":\"C:\\\\Users\\\\doc\\\\rec_" + std::to_string(i) +
             "_mixed.wav\",\"system_path\":\"C:\\\\Users\\\\doc\\\\rec_system.wav\",\"mic_path\":\"C:\\\\Users\\\\doc\\\\"
             "rec_mic.wav\",\"duration_seconds\":12.5}\n";
    case 4:
      return "{\"type\":\"record_button\",\"enabled\":true}\n";
    default:
      return "  {\"type\":\"audio_source_info\",\"text\":\"System audio + microphone\"}\r\n";
  }
}

std::string progressBar(std::size_t i) {
  const std::size_t pct = i % 101;
  std::string bar;
  for (std::size_t k = 0; k < 10; ++k) bar += k < pct / 10 ? "\u2588" : " ";
  return "Transcribing: " + std::to_string(pct) + "%|" + bar + "| " + std::to_string(pct) + "/100 [00:" +
         std::to_string(10 + i % 50) + "<00:12,  4.50it/s]\r";
}

const Input& mixedInput() {
  static const Input input = [] {
    Input in;
    // About 60 % stdout lines, 40 % stderr bars, as a transcribing backend prints them.
    for (std::size_t i = 0; in.out.size() < kTotalBytes * 6 / 10; ++i) in.out += stdoutLine(i);
    for (std::size_t i = 0; in.err.size() < kTotalBytes * 4 / 10; ++i) in.err += progressBar(i);
    std::size_t o = 0, e = 0;
    while (o < in.out.size() || e < in.err.size()) {
      for (int k = 0; k < 3 && o < in.out.size(); ++k, o += kReadSize)
        in.reads.push_back({false, std::string_view(in.out).substr(o, kReadSize)});
      for (int k = 0; k < 2 && e < in.err.size(); ++k, e += kReadSize)
        in.reads.push_back({true, std::string_view(in.err).substr(e, kReadSize)});
    }
    in.total = in.out.size() + in.err.size();
    return in;
  }();
  return input;
}

class NullSink : public orvane::EventSink {
 public:
  void send(const std::string& event, const orvane::EventPayload& payload) override {
    benchmark::DoNotOptimize(event.data());
    benchmark::DoNotOptimize(&payload);
    ++count;
  }
  std::size_t count = 0;
};

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double pumpBytesPerSecond = 0, baselineBytesPerSecond = 0, interleavedRatio = 0;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the body once per iteration. The ratio uses each side's fastest run in thread CPU time,
// which other load on the machine disturbs least.
template <typename Body>
void measure(benchmark::State& state, std::size_t bytesPerRun, double& rateOut, Body&& body) {
  const double rssBefore = peakRssMiB();
  double best = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const double start = cpuSeconds();
    body();
    const double took = cpuSeconds() - start;
    if (runs == 0 || took < best) best = took;
    ++runs;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytesPerRun * runs));
  state.counters["peak_rss_before_MiB"] = rssBefore;
  state.counters["peak_rss_after_MiB"] = peakRssMiB();
  const double rate = best > 0 ? static_cast<double>(bytesPerRun) / best : 0;
  if (rate > rateOut) rateOut = rate;
}

std::size_t runPump(const Input& in) {
  NullSink sink;
  OutputPump pump(sink, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
  for (const Read& r : in.reads) r.isStderr ? pump.feedStderr(r.bytes) : pump.feedStdout(r.bytes);
  pump.terminate({0, std::nullopt});
  return sink.count;
}

void BM_Pump(benchmark::State& state) {
  const Input& in = mixedInput();
  std::size_t events = 0;
  measure(state, in.total, pumpBytesPerSecond, [&] { events = runPump(in); });
  state.counters["events"] = static_cast<double>(events);
}

// The least any relay must do: cut the streams into lines (stderr also at CRs, where progress
// bars end) and parse each stdout line as JSON.
std::size_t runBaseline(const Input& in) {
  std::string outCarry, errCarry;
  std::size_t parsed = 0;
  for (const Read& r : in.reads) {
    std::string& carry = r.isStderr ? errCarry : outCarry;
    std::string_view data = r.bytes;
    const char* lf = static_cast<const char*>(std::memchr(data.data(), '\n', data.size()));
    while (!data.empty()) {
      if (lf && lf < data.data()) lf = static_cast<const char*>(std::memchr(data.data(), '\n', data.size()));
      const char* hit = lf;
      if (r.isStderr) {
        const std::size_t limit = hit ? static_cast<std::size_t>(hit - data.data()) : data.size();
        if (const void* cr = std::memchr(data.data(), '\r', limit)) hit = static_cast<const char*>(cr);
      }
      if (!hit) {
        carry.append(data);
        break;
      }
      const std::size_t end = static_cast<std::size_t>(hit - data.data()) + 1;
      std::string_view line = data.substr(0, end);
      if (!carry.empty()) {
        carry.append(line);
        line = carry;
      }
      if (!r.isStderr) {
        auto value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
        benchmark::DoNotOptimize(&value);
        parsed += !value.is_discarded();
      }
      carry.clear();
      data.remove_prefix(end);
    }
  }
  return parsed;
}

void BM_Baseline(benchmark::State& state) {
  const Input& in = mixedInput();
  std::size_t parsed = 0;
  measure(state, in.total, baselineBytesPerSecond, [&] { parsed = runBaseline(in); });
  state.counters["parsed_lines"] = static_cast<double>(parsed);
}

// Baseline and pump in turns, so that both see the same load on the machine; the ratio of
// their fastest runs.
void BM_PumpVersusBaseline(benchmark::State& state) {
  const Input& in = mixedInput();
  double bestPump = 0, bestBase = 0;
  for (auto _ : state) {
    double t = cpuSeconds();
    benchmark::DoNotOptimize(runBaseline(in));
    const double base = cpuSeconds() - t;
    t = cpuSeconds();
    benchmark::DoNotOptimize(runPump(in));
    const double pump = cpuSeconds() - t;
    if (bestBase == 0 || base < bestBase) bestBase = base;
    if (bestPump == 0 || pump < bestPump) bestPump = pump;
  }
  interleavedRatio = bestPump > 0 ? bestBase / bestPump : 0;
  state.counters["pump_MiBps"] = static_cast<double>(in.total) / bestPump / (1 << 20);
  state.counters["baseline_MiBps"] = static_cast<double>(in.total) / bestBase / (1 << 20);
  state.counters["ratio"] = interleavedRatio;
}

// A backend that writes a long stream to stderr without any LF or CR: memory must not grow.
void BM_PumpStderrWithoutLineEnds(benchmark::State& state) {
  const std::string read(kReadSize, 'x');
  const std::size_t bytes = orvane::bench::sized(std::size_t{512} << 20, std::size_t{4} << 20);
  double ignored = 0;
  measure(state, bytes, ignored, [&] {
    NullSink sink;
    OutputPump pump(sink, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    for (std::size_t fed = 0; fed < bytes; fed += read.size()) pump.feedStderr(read);
    pump.terminate({0, std::nullopt});
  });
}

using orvane::bench::sized;
BENCHMARK(BM_Baseline)->Unit(benchmark::kMillisecond)->MinTime(sized(3.0, 0.01));
BENCHMARK(BM_Pump)->Unit(benchmark::kMillisecond)->MinTime(sized(3.0, 0.01));
BENCHMARK(BM_PumpVersusBaseline)->Unit(benchmark::kMillisecond)->Iterations(sized(5, 1));
BENCHMARK(BM_PumpStderrWithoutLineEnds)->Unit(benchmark::kMillisecond)->MinTime(sized(1.0, 0.01));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const double rssStart = peakRssMiB();
  mixedInput();  // built once, before any timing
  std::printf("input: %.1f MiB in %zu reads; peak RSS %.1f MiB before the input, %.1f MiB with it\n",
              static_cast<double>(mixedInput().total) / (1 << 20), mixedInput().reads.size(), rssStart, peakRssMiB());
  benchmark::RunSpecifiedBenchmarks();
  if (pumpBytesPerSecond > 0 && baselineBytesPerSecond > 0)
    std::printf("separate runs, fastest (thread CPU time): pump %.1f MiB/s, baseline %.1f MiB/s, ratio %.2f\n",
                pumpBytesPerSecond / (1 << 20), baselineBytesPerSecond / (1 << 20),
                pumpBytesPerSecond / baselineBytesPerSecond);
  if (interleavedRatio > 0) std::printf("runs in turns: pump/baseline ratio %.2f (goal >= 0.80)\n", interleavedRatio);
  benchmark::Shutdown();
  return 0;
}

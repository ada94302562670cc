// The backend output pump against a bare baseline (split lines, parse each stdout line as JSON)
// on the same ~100 MB of mixed backend output: JSON message lines on stdout and text progress
// bars on stderr, handed over in pipe-sized reads. Also a long stderr stream without any line
// end, to show that memory stays flat. Prints bytes per second, peak RSS before and after each
// run, and the pump/baseline throughput ratio.
// Then the window's side: a real backend process floods both streams (200 MB in all) through the
// backend host and the page bridge while a timer on this thread, standing for the window's,
// records the longest time the thread was kept from its event loop, and the pump's throughput.
#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_process.h"
#include "backend/output_pump.h"
#include "bridge/page_bridge.h"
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

struct FloodFigures {
  double longestStallMs = 0;
  double mibPerSecond = 0;
  std::size_t events = 0;
  bool ended = false;
};

FloodFigures measureWindowUnderFlood(std::size_t bytesPerStream) {
  using Clock = std::chrono::steady_clock;
  FloodFigures figures;
  setenv("ORVANE_FLOOD_BYTES", std::to_string(bytesPerStream).c_str(), 1);
  orvane::AppState state;
  orvane::PageBridge bridge(state, [] { return true; });
  QObject window;
  QObject::connect(&bridge, &orvane::PageBridge::shellEvent, &window, [&](const QString& name, const QString&) {
    ++figures.events;
    if (name == QLatin1String("python-terminated")) figures.ended = true;
  });
  // The backend's diagnostic lines (half of the flood) go to the null device, not the report.
  orvane::flushDiagnostics();
  std::fflush(stderr);
  const int savedStderr = dup(2);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 2);

  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, &window, [&] {
    const Clock::time_point now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();

  const Clock::time_point started = Clock::now();
  // Started as the page's command starts it: off the window's thread.
  std::thread starter([&] {
    const orvane::BackendStartPlan plan{std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/support/flooding-backend.js",
                                        std::nullopt};
    if (auto r = orvane::startBackendProcess(state, bridge, plan); !r)
      std::printf("the flooding backend did not start: %s\n", r.error().c_str());
  });
  const Clock::time_point deadline = started + std::chrono::minutes(5);
  while (!figures.ended && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  starter.join();
  tick.stop();
  bridge.close();
  state.backendHost.stop();

  orvane::flushDiagnostics();
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  close(devNull);
  figures.longestStallMs = std::chrono::duration<double, std::milli>(longest).count();
  figures.mibPerSecond = static_cast<double>(2 * bytesPerStream) / seconds / (1 << 20);
  return figures;
}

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

  QCoreApplication app(argc, argv);
  const std::size_t perStream = orvane::bench::sized(std::size_t{100} << 20, std::size_t{1} << 20);
  const FloodFigures flood = measureWindowUnderFlood(perStream);
  if (!flood.ended) {
    std::printf("window under flood: the backend's end never reached the window\n");
    return 1;
  }
  std::printf("window under flood (%.0f MiB on stdout and stderr): longest stall %.1f ms (goal < 50 ms), "
              "pump throughput %.1f MiB/s, %zu events delivered\n",
              static_cast<double>(2 * perStream) / (1 << 20), flood.longestStallMs, flood.mibPerSecond, flood.events);
  return 0;
}

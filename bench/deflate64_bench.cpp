// Our Deflate64 inflater against zlib's inflate on the same ~50 MB of mixed text and binary data:
// 7-Zip compresses it as Deflate64 (no library writes that format), zlib as plain deflate. Both
// inflate from memory into a 64 KiB buffer; a second pair reads the same data as zip entries
// through the archive reader with the unpacker's 8192-byte buffer (CRC-32 included). Prints each
// side's throughput in uncompressed MiB/s and the Deflate64/zlib ratio (goal >= 0.5).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../shell/tests/support/zip_builder.h"
#include "support/quick_mode.h"
#include "installer/codecs/deflate64.h"
#include "installer/zip_archive.h"

namespace {

namespace fs = std::filesystem;
using orvane::zip::Deflate64Inflater;
using orvane::zip::MemoryStream;
using orvane::zip::ZipArchive;

using orvane::bench::sized;

// Each half is 25 MiB in a full run and 1 MiB otherwise; both arguments are std::size_t so that
// they agree on one type.
const std::size_t kTextBytes = sized(std::size_t{25} << 20, std::size_t{1} << 20);
const std::size_t kBinaryBytes = sized(std::size_t{25} << 20, std::size_t{1} << 20);

// Both raw streams and both zips hold the same `data`, so its size is the expected output of all
// four benchmarks.
struct Input {
  fs::path dir;
  std::string data;
  std::string deflate64;  // the raw Deflate64 stream 7-Zip wrote
  std::string deflate;    // zlib's raw deflate stream of the same data
  fs::path deflate64Zip, deflateZip;
};

// Real machine code as the binary half: the shared libraries of the system, in name order.
std::string systemBinaries(std::size_t size) {
  std::vector<fs::path> files;
  // With the error code a missing directory gives an empty list instead of an exception, and the
  // filler below supplies the data.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib/x86_64-linux-gnu", ec))
    if (e.is_regular_file(ec) && e.path().string().find(".so") != std::string::npos) files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the input the same from run to run on one
  // machine.
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    if (out.size() >= size) break;
    out += orvane::zip::testing::readFile(f);
  }
  // Whole files are appended, so `out` may fall short or overshoot: a shortfall is filled with
  // generated data, an excess is cut by the resize, and the caller gets exactly `size` bytes.
  if (out.size() < size) out += orvane::zip::testing::mixedData(size - out.size(), 99);
  out.resize(size);
  return out;
}

// The stored bytes of a zip's first entry.
std::string firstEntryData(const fs::path& zip) {
  auto opened = ZipArchive::open(zip);
  if (!opened || opened.value()->entryCount() == 0) {
    std::fprintf(stderr, "cannot read %s: %s\n", zip.c_str(), opened.error().c_str());
    std::exit(1);
  }
  const auto& archive = opened.value();
  // Cuts the still compressed bytes out of the file, so the in-memory benchmarks inflate the
  // stream without the archive reader.
  return orvane::zip::testing::entryData(orvane::zip::testing::readFile(zip), archive->entry(0)->localHeaderOffset,
                                         archive->entry(0)->compressedSize);
}

Input& input() {
  // Built once, on the first call; main makes that call before the benchmarks start, which keeps
  // 7-Zip and the compression out of the timings. A failure here ends the process.
  static Input in = [] {
    Input i;
    // The process id keeps runs at the same time out of each other's folder.
    i.dir = fs::temp_directory_path() / ("deflate64-bench-" + std::to_string(getpid()));
    fs::create_directories(i.dir);
    i.data = orvane::zip::testing::mixedData(kTextBytes, 7) + systemBinaries(kBinaryBytes);
    std::ofstream(i.dir / "payload.bin", std::ios::binary).write(i.data.data(), std::streamsize(i.data.size()));
    i.deflate64Zip = i.dir / "deflate64.zip";
    // Changing into the folder first lets 7-Zip be given the bare name payload.bin, while the
    // output path stays absolute.
    const std::string command = "cd '" + i.dir.string() + "' && 7z a -tzip -mm=Deflate64 -mx=5 '" +
                                i.deflate64Zip.string() + "' payload.bin > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "7z failed: %s\n", command.c_str());
      std::exit(1);
    }
    i.deflate64 = firstEntryData(i.deflate64Zip);
    i.deflate = orvane::zip::testing::compress(orvane::zip::testing::kMethodDeflate, i.data);
    i.deflateZip = i.dir / "deflate.zip";
    orvane::zip::testing::ZipBuilder().add("payload.bin", i.data).writeTo(i.deflateZip);
    // The payload was on disk for 7-Zip's sake; the other zip is built from memory.
    fs::remove(i.dir / "payload.bin");
    return i;
  }();
  return in;
}

// A read gives a positive byte count, or zero or less to end the loop, negative meaning an error.
// After an error the partial total is still returned, and run() reports it as a wrong size. The
// static buffer keeps its allocation out of later iterations.
std::size_t inflateDeflate64(const std::string& stream) {
  MemoryStream source(stream);
  Deflate64Inflater inflater(source);
  static std::vector<unsigned char> out(64 * 1024);
  std::size_t total = 0;
  std::ptrdiff_t n;
  while ((n = inflater.read(out.data(), out.size())) > 0) total += std::size_t(n);
  if (n < 0) std::fprintf(stderr, "Deflate64 failed: %s\n", inflater.error().c_str());
  return total;
}

std::size_t inflateZlib(const std::string& stream) {
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate, with no zlib header or checksum, which
  // is what a zip entry holds.
  inflateInit2(&z, -MAX_WBITS);
  static std::vector<unsigned char> out(64 * 1024);
  // zlib declares its input pointer non-const by default but does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  std::size_t total = 0;
  int rc = Z_OK;
  // Any code but Z_OK ends the loop. A truncated stream ends in Z_BUF_ERROR rather than looping
  // forever, since inflate can make no more progress.
  while (rc == Z_OK) {
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Counts what this call wrote: a full buffer leaves avail_out at 0 and adds 65536, a last call
    // leaving 65000 free adds 536.
    total += out.size() - z.avail_out;
  }
  if (rc != Z_STREAM_END) std::fprintf(stderr, "zlib failed: %d\n", rc);
  inflateEnd(&z);
  return total;
}

std::size_t readZipEntry(const fs::path& zip) {
  auto archive = ZipArchive::open(zip);
  // A failed open is passed on as the result of openEntry, so one check covers both steps. Opening
  // the archive happens on each call and is therefore part of the measured time.
  auto opened = archive ? archive.value()->openEntry(0) : archive.failure();
  if (!opened) {
    std::fprintf(stderr, "cannot open the entry: %s\n", opened.error().c_str());
    return 0;
  }
  const auto& reader = opened.value();
  unsigned char buffer[8192];
  std::size_t total = 0;
  std::ptrdiff_t n;
  while ((n = reader->read(buffer, sizeof buffer)) > 0) total += std::size_t(n);
  if (n < 0) std::fprintf(stderr, "reading failed: %s\n", reader->error().c_str());
  return total;
}

// CPU time of the calling thread, so waiting for a core does not count; work moved to another
// thread would not be counted either.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Keeps the shortest time seen. 1e30 stands for "has not run", which main tests before printing.
// Speed is in uncompressed MiB: 50 MiB in 0.25 s gives 200 MiB/s.
struct Best {
  double seconds = 1e30;
  void take(double s) { seconds = std::min(seconds, s); }
  double mibPerSecond() const { return double(input().data.size()) / double(1 << 20) / seconds; }
};
// Global because the library may call a benchmark function several times while it settles the
// iteration count, and main reads the best over all those calls.
Best bestDeflate64, bestZlib, bestEntry64, bestEntry8;

// `body` must return the number of bytes it produced; anything but the full input size marks the
// benchmark as failed, so a broken decoder cannot pass for a fast one.
template <typename Body>
void run(benchmark::State& state, Best& best, Body body) {
  for (auto _ : state) {
    const double start = threadSeconds();
    const std::size_t n = body();
    best.take(threadSeconds() - start);
    if (n != input().data.size()) state.SkipWithError("wrong output size");
    benchmark::DoNotOptimize(n);
  }
  // Counts uncompressed bytes, so rates compare directly although the compressed sizes differ.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().data.size()));
}

void BM_Deflate64Inflate(benchmark::State& state) {
  run(state, bestDeflate64, [] { return inflateDeflate64(input().deflate64); });
}
void BM_ZlibInflate(benchmark::State& state) {
  run(state, bestZlib, [] { return inflateZlib(input().deflate); });
}
void BM_ZipEntryDeflate64(benchmark::State& state) {
  run(state, bestEntry64, [] { return readZipEntry(input().deflate64Zip); });
}
void BM_ZipEntryDeflate(benchmark::State& state) {
  run(state, bestEntry8, [] { return readZipEntry(input().deflateZip); });
}

BENCHMARK(BM_Deflate64Inflate)->Unit(benchmark::kMillisecond)->MinTime(sized(3.0, 0.01));
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(sized(3.0, 0.01));
BENCHMARK(BM_ZipEntryDeflate64)->Unit(benchmark::kMillisecond)->MinTime(sized(2.0, 0.01));
BENCHMARK(BM_ZipEntryDeflate)->Unit(benchmark::kMillisecond)->MinTime(sized(2.0, 0.01));

// Linux reports ru_maxrss in KiB. It is a high-water mark, so the figure printed in main includes
// the preparation of the input.
double peakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Input& in = input();
  std::printf("input: %.1f MiB (half text, half machine code); Deflate64 %.1f MiB, deflate %.1f MiB; peak RSS %.1f MiB\n",
              double(in.data.size()) / (1 << 20), double(in.deflate64.size()) / (1 << 20),
              double(in.deflate.size()) / (1 << 20), peakRssMiB());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Removes the files alone; the data in memory stays, and mibPerSecond() below still needs its
  // size.
  fs::remove_all(in.dir, ec);
  // A benchmark filter on the command line may leave one side unrun; the ratio is printed when
  // both have a time.
  if (bestDeflate64.seconds < 1e30 && bestZlib.seconds < 1e30)
    std::printf("fastest runs (thread CPU time): Deflate64 %.1f MiB/s, zlib %.1f MiB/s, ratio %.2f (goal >= 0.50)\n",
                bestDeflate64.mibPerSecond(), bestZlib.mibPerSecond(),
                bestDeflate64.mibPerSecond() / bestZlib.mibPerSecond());
  if (bestEntry64.seconds < 1e30 && bestEntry8.seconds < 1e30)
    std::printf("as zip entries, 8192-byte reads with CRC-32: Deflate64 %.1f MiB/s, deflate %.1f MiB/s, ratio %.2f\n",
                bestEntry64.mibPerSecond(), bestEntry8.mibPerSecond(),
                bestEntry64.mibPerSecond() / bestEntry8.mibPerSecond());
  return 0;
}

// Installing a large backend bundle from a loopback server: time against curl + sha256sum + unzip
// on the same file and server, and peak memory for a small and a large bundle.
//
//   install_bench                       runs both measurements and prints the figures
//   install_bench --install URL SHA DIR installs into DIR (the measured child process)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../shell/tests/support/bundle_server.h"
#include "installer/backend_install.h"
#include "installer/sha256_file.h"
#include "support/quick_mode.h"

namespace fs = std::filesystem;

namespace {

class NoEvents : public orvane::EventSink {
 public:
  void send(const std::string&, const orvane::EventPayload&) override {}
};

int installChild(const std::string& url, const std::string& sha, const fs::path& dir) {
  NoEvents events;
  const auto result = orvane::installBackend(orvane::platform::backendLocationsIn(dir), url, sha, events);
  if (!result) {
    std::cerr << "install failed: " << result.error() << "\n";
    return 1;
  }
  return 0;
}

struct Run {
  double seconds;
  long maxRssKiB;
  int status;
};

// Runs a program and waits for it, with its wall time and peak resident memory.
Run runChild(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, status};
}

// ~`totalBytes` of files in `dir`: a fifth compressible text, the rest random bytes, in `count` files.
void makeBundleFiles(const fs::path& dir, std::size_t totalBytes, int count) {
  fs::create_directories(dir / "lib");
  std::mt19937_64 random(42);
  const std::size_t each = totalBytes / count;
  std::string data;
  for (int i = 0; i < count; ++i) {
    data.clear();
    if (i % 5 == 0) {
      while (data.size() < each)
        data += "line " + std::to_string(data.size() * 7919 % 100003) + " of transcript text, dosage 5 mg twice daily\n";
    } else {
      while (data.size() < each) {
        const std::uint64_t v = random();
        data.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    data.resize(each);
    const fs::path file = i == 0 ? dir / "python_backend" : dir / "lib" / ("part" + std::to_string(i) + ".bin");
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  fs::permissions(dir / "python_backend", static_cast<fs::perms>(0755));
}

fs::path makeBundle(const fs::path& work, const std::string& name, std::size_t totalBytes, int count) {
  const fs::path files = work / (name + "-files");
  const fs::path zip = work / (name + ".zip");
  makeBundleFiles(files, totalBytes, count);
  const std::string command = "cd '" + files.string() + "' && 7z a -tzip -mm=Deflate -mx=1 -bd -bso0 -bsp0 '" +
                              zip.string() + "' python_backend lib >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "7z failed\n";
    std::exit(1);
  }
  fs::remove_all(files);
  return zip;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--install") return installChild(argv[2], argv[3], argv[4]);

  char pattern[] = "/tmp/install-bench-XXXXXX";
  const fs::path work = mkdtemp(pattern);
  orvane::testing::BundleServer server;

  std::cout << "making bundles (7z, deflate)...\n" << std::flush;
  using orvane::bench::sized;
  const fs::path large = makeBundle(work, "large", sized(250u << 20, 5u << 20), sized(1000, 20));
  const fs::path small = makeBundle(work, "small", sized(25u << 20, 1u << 20), sized(100, 10));
  server.serveFile("/large.zip", large);
  server.serveFile("/small.zip", small);
  const std::string largeSha = orvane::sha256OfFile(large).value();
  const std::string smallSha = orvane::sha256OfFile(small).value();
  std::printf("large bundle: %.1f MB, small bundle: %.1f MB\n", fs::file_size(large) / 1e6, fs::file_size(small) / 1e6);

  // 1. Whole install against the command-line tools, alternating, median of 3.
  const int rounds = sized(3, 1);
  std::vector<double> ours, tools;
  long largeRss = 0;
  for (int round = 0; round < rounds; ++round) {
    const fs::path dir = work / "ours";
    fs::remove_all(dir);
    const Run run = runChild({self(), "--install", server.url("/large.zip"), largeSha, dir.string()});
    if (run.status != 0) return 1;
    ours.push_back(run.seconds);
    largeRss = std::max(largeRss, run.maxRssKiB);
    fs::remove_all(dir);

    const fs::path toolDir = work / "tools";
    fs::remove_all(toolDir);
    fs::create_directories(toolDir);
    const std::string script = "curl -s -o '" + (toolDir / "f").string() + "' '" + server.url("/large.zip") +
                               "' && sha256sum '" + (toolDir / "f").string() + "' >/dev/null && unzip -q '" +
                               (toolDir / "f").string() + "' -d '" + (toolDir / "dir").string() + "'";
    const Run tool = runChild({"/bin/sh", "-c", script});
    if (tool.status != 0) return 1;
    tools.push_back(tool.seconds);
    fs::remove_all(toolDir);
  }
  const double oursMedian = median(ours), toolsMedian = median(tools);
  std::printf("install of the large bundle: %.2f s (median of %d)\n", oursMedian, rounds);
  std::printf("curl + sha256sum + unzip:    %.2f s (median of %d)\n", toolsMedian, rounds);
  std::printf("ratio: %.2fx (goal <= 1.30x)\n", oursMedian / toolsMedian);

  // 2. Peak memory: the same for a bundle ten times larger.
  const fs::path dir = work / "small-install";
  const Run smallRun = runChild({self(), "--install", server.url("/small.zip"), smallSha, dir.string()});
  if (smallRun.status != 0) return 1;
  std::printf("peak memory, %.0f MB bundle: %.1f MB\n", fs::file_size(small) / 1e6, smallRun.maxRssKiB / 1024.0);
  std::printf("peak memory, %.0f MB bundle: %.1f MB (goal < 64 MB, same for both)\n", fs::file_size(large) / 1e6,
              largeRss / 1024.0);

  fs::remove_all(work);
  return 0;
}

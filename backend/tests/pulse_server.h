#pragma once
// Test support: a private PulseAudio server in a temporary folder (started by
// start-private-pulse.sh, so tests and benchmarks share one recipe), PULSE_SERVER pointing at it
// for this process and the programs it starts, and small process helpers for pactl/paplay.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace orvane::backend::testing {

// A started program; waited for (or killed and waited for) at the latest when this goes away.
class Child {
 public:
  Child() = default;
  // A quiet child's standard output goes nowhere (pactl and paplay chatter).
  explicit Child(const std::vector<std::string>& args, bool quiet = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Child() { kill(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit code, or -1 when it did not exit normally.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  void kill(int signal = SIGTERM) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    wait();
  }

 private:
  pid_t pid_ = -1;
};

inline int run(const std::vector<std::string>& args) { return Child(args, true).wait(); }

using TempFolder = orvane::testing::TempDir;

// Sets an environment variable while alive, then puts the old value back.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::filesystem::path privatePulseScript() {
  return std::filesystem::path(ORVANE_SOURCE_DIR) / "backend" / "tests" / "start-private-pulse.sh";
}

class PrivatePulseServer {
 public:
  static constexpr const char* kSink = "orvane_test_sink";
  static constexpr const char* kMicModule = "module-remap-source";

  // With `quietMic` the microphone hears only what playIntoMic plays, instead of a steady tone.
  explicit PrivatePulseServer(bool quietMic = false)
      : server_(quietMic ? std::vector<std::string>{privatePulseScript().string(), folder_.path().string(), "--quiet-mic"}
                         : std::vector<std::string>{privatePulseScript().string(), folder_.path().string()}),
        env_("PULSE_SERVER", address()) {
    // The server answers once its start-up script has run; until then pactl fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !server_.exited()) {
      if (std::filesystem::exists(folder_.path() / "native") && run({"pactl", "info"}) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivatePulseServer() { server_.kill(); }

  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + (folder_.path() / "native").string(); }
  const std::filesystem::path& folder() const { return folder_.path(); }
  pid_t pid() const { return server_.pid(); }

  // Plays a sound file into the test sink; the returned child ends when the sound has played.
  Child play(const std::filesystem::path& file) const {
    return Child({"paplay", std::string("--device=") + kSink, file.string()}, true);
  }
  Child playIntoMic(const std::filesystem::path& file) const {
    return Child({"paplay", "--device=orvane_test_mic_feed", file.string()}, true);
  }
  // Takes the microphone away, as when a headset is unplugged.
  bool unplugMic() const { return run({"pactl", "unload-module", kMicModule}) == 0; }

 private:
  TempFolder folder_;
  Child server_;
  EnvOverride env_;
  bool ready_ = false;
};

}  // namespace orvane::backend::testing

#pragma once
// Test support: the built backend program as a child process with piped standard streams, its
// messages read line by line on a thread of their own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::backend::testing {

using nlohmann::json;
using namespace std::chrono_literals;

class BackendUnderTest {
 public:
  // The program with this process's environment, the given variables replaced (an empty value
  // removes one, but for the hub address). `command` is the program and what comes before its own arguments: the built
  // backend, or e.g. Wine and the Windows build (a name is looked up on PATH).
  explicit BackendUnderTest(const std::map<std::string, std::string>& env,
                            std::vector<std::string> command = {ORVANE_BACKEND_PROGRAM}) {
    // Tests stay offline: unless a test names a hub, set but empty turns model downloads off.
    constexpr const char* kHub = "ORVANE_WHISPER_HUB_URL";
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (!env.count(name) && name != kHub) vars.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (!value.empty()) vars.push_back(name + "=" + value);
    if (!env.count(kHub) || env.at(kHub).empty()) vars.push_back(std::string(kHub) + "=");
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    stdoutReader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    stderrReader_ = std::thread([this, fd = err[0]] { readLog(fd); });
  }

  ~BackendUnderTest() {
    closeInput();
    if (pid_ > 0 && !waitExit(5s)) {
      ::kill(pid_, SIGKILL);
      waitExit(5s);
    }
    stdoutReader_.join();
    stderrReader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool send(const std::string& line) {
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(stdin_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Messages up to and including the first that `done` accepts; nullopt when none comes within
  // the guard time (a hang guard, not a speed requirement).
  std::optional<std::vector<json>> until(const std::function<bool(const json&)>& done,
                                         std::chrono::milliseconds guard = 20s) {
    std::vector<json> seen;
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      if (!wake_.wait_until(lock, deadline, [&] { return !messages_.empty() || ended_; })) return std::nullopt;
      if (messages_.empty()) return std::nullopt;
      seen.push_back(messages_.front());
      messages_.pop_front();
      if (done(seen.back())) return seen;
    }
  }

  // Messages up to the first of this type (and, when given, with this title or text).
  std::optional<std::vector<json>> untilType(const std::string& type, const std::string& titleOrText = {}) {
    return until([&](const json& m) {
      if (m.value("type", "") != type) return false;
      return titleOrText.empty() || m.value("title", "") == titleOrText || m.value("text", "") == titleOrText;
    });
  }

  std::optional<int> waitExit(std::chrono::milliseconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string log() {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }
  // The error stream arrives apart from the messages, so what it says after a message may still
  // be on its way: the log once it holds `text`, or as it stands after `timeout`.
  std::string logHolding(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::string now = log();
      if (now.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> nonJsonLines() {
    std::lock_guard<std::mutex> guard(lock_);
    return nonJson_;
  }
  // Message lines ended by "\r\n" instead of "\n" (a standard output in text mode).
  int crlfLines() {
    std::lock_guard<std::mutex> guard(lock_);
    return crlfLines_;
  }

 private:
  void readLines(int fd) {
    std::string pending;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t eol;
      while ((eol = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        json parsed = json::parse(line, nullptr, false);
        std::lock_guard<std::mutex> guard(lock_);
        if (!line.empty() && line.back() == '\r') ++crlfLines_;
        if (parsed.is_object()) messages_.push_back(parsed);
        else nonJson_.push_back(line);
        wake_.notify_all();
      }
    }
    ::close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    wake_.notify_all();
  }

  void readLog(int fd) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      std::lock_guard<std::mutex> guard(lock_);
      log_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<json> messages_;
  std::vector<std::string> nonJson_;
  std::string log_;
  bool ended_ = false;
  int crlfLines_ = 0;
  std::thread stdoutReader_, stderrReader_;
};

inline std::vector<std::string> typesOf(const std::vector<json>& messages) {
  std::vector<std::string> types;
  for (const auto& m : messages) types.push_back(m.value("type", ""));
  return types;
}

// The messages of one type, in order.
inline std::vector<json> ofType(const std::vector<json>& messages, const std::string& type) {
  std::vector<json> found;
  for (const json& m : messages)
    if (m.value("type", "") == type) found.push_back(m);
  return found;
}

}  // namespace orvane::backend::testing

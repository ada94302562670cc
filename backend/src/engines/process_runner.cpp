#include "engines/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths/paths.h"

extern char** environ;

namespace orvane::backend {
namespace {

constexpr std::size_t kMaxOut = 64u << 20;
constexpr std::size_t kErrTail = 8u << 10;

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
};

bool isExecutableFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::filesystem::path thisProgram() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

std::filesystem::path findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? std::filesystem::path(name) : std::filesystem::path();
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(platform::pathListSeparator(), start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

ProcessOutcome runProcess(const ProcessRun& run, const LineFn& onErrorLine) {
  ProcessOutcome outcome;
  Pipe out, err;
  if (!out.open() || !err.open()) {
    outcome.startError = std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so stopping it also stops whatever it started; default signal
  // handling, since this program ignores SIGPIPE.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore;
  argStore.push_back(run.program.string());
  argStore.insert(argStore.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, run.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out.closeEnd(1);
  err.closeEnd(1);
  if (rc != 0) {
    outcome.startError = std::strerror(rc);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  std::string errLine;
  bool stop = false;
  auto deliver = [&](std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n' || c == '\r') {
        if (!errLine.empty() && !stop && onErrorLine && !onErrorLine(errLine)) stop = outcome.cancelled = true;
        errLine.clear();
      } else if (errLine.size() < 4096) {
        errLine += c;
      }
    }
    outcome.errTail.append(chunk);
    if (outcome.errTail.size() > kErrTail) outcome.errTail.erase(0, outcome.errTail.size() - kErrTail);
  };

  char buffer[16384];
  while ((out.fd[0] >= 0 || err.fd[0] >= 0) && !stop) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = stop = true;
      break;
    }
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 250)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out : err).closeEnd(0);
        continue;
      }
      if (i == 0) {
        if (outcome.out.size() < kMaxOut) outcome.out.append(buffer, std::min<std::size_t>(n, kMaxOut - outcome.out.size()));
      } else {
        deliver({buffer, static_cast<std::size_t>(n)});
      }
    }
    // Lets the callback stop a program that prints nothing for a long time.
    if (ready == 0 && onErrorLine && !stop && !onErrorLine({})) stop = outcome.cancelled = true;
  }
  if (!errLine.empty() && onErrorLine && !stop) onErrorLine(errLine);

  // A program may close its streams before it ends: the time limit still holds.
  int status = 0;
  for (;;) {
    if (stop) ::kill(-pid, SIGKILL);
    pid_t done = ::waitpid(pid, &status, stop ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) outcome.timedOut = stop = true;
      else if (onErrorLine && !onErrorLine({})) outcome.cancelled = stop = true;
      else ::usleep(20000);
    }
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace orvane::backend

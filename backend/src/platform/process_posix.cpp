/*
 * Runs a child with posix_spawn, its input from /dev/null and both outputs piped back. One loop
 * polls the pipes and feeds ProcessOutput until both close or a stop is asked for; a second waits
 * for the exit, and kills the process group on a stop. One deadline covers both loops, and the
 * callback runs on the caller's thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/process_output.h"

extern char** environ;

namespace orvane::backend {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes as 1 and 2
  // do not carry the flag.
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // Marks the end as closed, so the destructor does not close it twice.
    fd[i] = -1;
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
};

}  // namespace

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
  // 0 makes the child's own pid its group id, which is what kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore;
  argStore.push_back(run.program.string());
  argStore.insert(argStore.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // Taken only once argStore is complete: growing it could move the strings and leave these
  // pointers dangling.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, run.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With a write end still open here, the reads would never reach end of file.
  out.closeEnd(1);
  err.closeEnd(1);
  if (rc != 0) {
    outcome.startError = std::strerror(rc);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + run.timeout;
  ProcessOutput output(outcome, onErrorLine);
  char buffer[16384];
  while ((out.fd[0] >= 0 || err.fd[0] >= 0) && !output.stopping()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      output.stopForTimeout();
      break;
    }
    // poll ignores a negative descriptor, so a closed stream can keep its place in the array.
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    // Waits 250 ms at most, so idle() gets its turn: with 10 s left it waits 250 ms, with 40 ms
    // left only 40.
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 250)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? out : err).closeEnd(0);
        continue;
      }
      if (i == 0) output.addOut({buffer, static_cast<std::size_t>(n)});
      else output.addErr({buffer, static_cast<std::size_t>(n)});
    }
    if (ready == 0) output.idle();
  }
  output.finish();

  // A program may close its streams before it ends: the time limit still holds.
  int status = 0;
  for (;;) {
    const bool stop = output.stopping();
    if (stop) ::kill(-pid, SIGKILL);
    // After SIGKILL this blocks until the child is reaped; otherwise WNOHANG returns 0 while it
    // still runs.
    pid_t done = ::waitpid(pid, &status, stop ? 0 : WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) output.stopForTimeout();
      else output.idle();
      if (!output.stopping()) ::usleep(20000);
    }
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

}  // namespace orvane::backend

#pragma once
// Runs a program without a shell, its arguments passed as a list, and collects its output.
// The one place that creates processes: posix_spawn on Linux, CreateProcessW on Windows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::backend {

struct ProcessRun {
  std::filesystem::path program;
  std::vector<std::string> args;  // UTF-8
  std::chrono::seconds timeout{1800};
};

struct ProcessOutcome {
  std::string startError;   // the program could not be started
  int exitCode = -1;        // -1 when it ended by a signal or was stopped
  int signal = 0;
  bool timedOut = false;
  bool cancelled = false;
  std::string out;          // standard output (the first 64 MiB)
  std::string errTail;      // the last 8 KiB of standard error
};

// Called with each standard-error line (ended by "\n" or "\r"), and with an empty line now and
// then while the program is quiet; returning false stops the program.
using LineFn = std::function<bool(std::string_view line)>;

// The program and everything it started are ended when it is stopped (time limit, cancel).
ProcessOutcome runProcess(const ProcessRun& run, const LineFn& onErrorLine);

// The program file for a name: a path (holding a separator) as it is, anything else looked up on
// PATH; on Windows a name without extension as "name.exe", and only .exe and .com files (never a
// batch file, which would run through the command shell). Empty when no executable file is found.
std::filesystem::path findProgram(const std::string& name);

// Whether a name holds a folder separator ("/", and "\" on Windows), so it is a path.
bool namesAPath(std::string_view name);

}  // namespace orvane::backend

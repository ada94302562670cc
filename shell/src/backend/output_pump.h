#pragma once
// Turns the speech backend's raw standard output and standard error into page events and
// diagnostic lines. No Qt and no threads of its own: the process edge feeds it the bytes it
// reads, in arrival order, and finally the process's end.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "core/event_sink.h"

namespace orvane {

using DiagnosticWriter = std::function<void(std::string_view line)>;

// How the process ended: an exit code, or (on POSIX) the signal that ended it.
struct ProcessExit {
  std::optional<int> code;
  std::optional<int> signal;
};

// The rendering used in the "[python] process terminated: " line.
std::string describeExit(const ProcessExit& exit);

struct PumpLimits {
  // A standard-output line longer than this without a line feed is dropped, so that noise on
  // the stream cannot exhaust memory.
  std::size_t stdoutLineMax = std::size_t{64} << 20;
  // Standard error with neither LF nor CR is handed on as a chunk once this much has piled up.
  std::size_t stderrPendingMax = std::size_t{64} << 10;
};

// Bytes held by each buffer (capacities, i.e. what they really occupy).
struct PumpMemory {
  std::size_t stdoutPending = 0;  // bytes after the last LF/CR, not yet decoded
  std::size_t stdoutLine = 0;     // decoded text of the unfinished line
  std::size_t stderrPending = 0;  // bytes waiting for an LF or CR
  std::size_t stderrTail = 0;     // the recent standard-error text
};

class OutputPump {
 public:
  static constexpr std::size_t kStderrTailBytes = 12000;
  static constexpr std::size_t kPercentWindowBytes = 1200;

  explicit OutputPump(EventSink& events, DiagnosticWriter diagnostics = writeDiagnosticLine,
                      PumpLimits limits = {});

  // Bytes read from the process, in any sizes. Nothing here throws.
  void feedStdout(std::string_view bytes);
  void feedStderr(std::string_view bytes);

  // The end of the process, after its last output: hands on what the streams left over,
  // logs the end and emits `python-terminated`. Later calls and feeds are ignored.
  void terminate(const ProcessExit& exit);

  bool terminated() const { return terminated_; }
  // The recent standard-error text (at most kStderrTailBytes, always valid UTF-8).
  std::string_view stderrTail() const;
  std::optional<int> lastPercent() const { return lastPercent_; }
  PumpMemory memory() const;

 private:
  void takeStdoutText(std::string_view complete);
  void takeStdoutLine(std::string_view line);
  void limitStdoutLine();
  void takeStderrChunk(std::string_view chunk);
  void holdStderr(std::string_view bytes);
  void appendToTail(std::string_view text);
  void diagnostic(std::string_view prefix, std::string_view text);

  EventSink& events_;
  DiagnosticWriter diagnostics_;
  PumpLimits limits_;

  std::string stdoutPending_;
  std::string stdoutLine_;
  bool droppingStdoutLine_ = false;
  std::string stderrPending_;
  std::string tail_;  // holds at least the last kStderrTailBytes; trimmed in bulk, see appendToTail
  std::optional<int> lastPercent_;
  bool terminated_ = false;

  nlohmann::ordered_json progress_;  // the progress message, reused
  std::string decoded_;     // scratch for text that needed replacement characters
  std::string diagLine_;    // scratch for diagnostic lines
};

}  // namespace orvane

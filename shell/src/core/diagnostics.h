#pragma once
// The shell's diagnostic stream (standard error). Lines and blocks from different threads never
// interleave. Writers never wait for the stream: text is queued and written by a thread of its
// own, so a slow or stalled standard error cannot hold the window or the backend's output pump.
// Write failures are ignored.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace orvane {

// Writes the text followed by one line feed.
void writeDiagnosticLine(std::string_view line);
// Writes the bytes exactly as given.
void writeDiagnosticRaw(std::string_view bytes);

// Waits until everything queued so far has been written, at most `limit`; false when the
// stream did not take it in time.
bool flushDiagnostics(std::chrono::milliseconds limit = std::chrono::seconds(10));

// At most this much text waits for the stream, the batch being written included; beyond it new
// text is dropped, and a line saying how much was dropped follows once the stream takes text again.
inline constexpr std::size_t kDiagnosticQueueBytes = std::size_t{8} << 20;

}  // namespace orvane

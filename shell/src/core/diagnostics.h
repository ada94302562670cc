#pragma once
// The shell's diagnostic stream (standard error). Every write takes one lock so that
// lines and blocks from different threads never interleave. Write failures are ignored.
#include <string_view>

namespace orvane {

// Writes the text followed by one line feed.
void writeDiagnosticLine(std::string_view line);
// Writes the bytes exactly as given.
void writeDiagnosticRaw(std::string_view bytes);

}  // namespace orvane

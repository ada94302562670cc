#pragma once
// The program's own standard streams, read and written as bytes: requests come in, JSON lines and
// progress bars go out, never translated (no "\r\n" on Windows).
#include <cstddef>
#include <string_view>

namespace orvane::backend {

enum class StandardStream { Output, Error };

// Before any reading or writing: binary streams on Windows; on Linux a reader that has gone away
// must not end the program (SIGPIPE) in the middle of writing a recording.
void prepareStandardStreams();

// Up to `size` bytes of standard input: how many were read, 0 at its end or on an error.
std::size_t readStandardInput(char* buffer, std::size_t size);

// Writes all of `bytes`; false once the reader has gone.
bool writeStandard(StandardStream stream, std::string_view bytes);

}  // namespace orvane::backend

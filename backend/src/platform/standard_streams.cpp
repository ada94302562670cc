#include "platform/standard_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace orvane::backend {

#ifdef _WIN32
// Through the handles themselves: a program of the GUI subsystem gets its pipes as handles, and
// the C runtime's descriptors would translate line ends.
void prepareStandardStreams() {
  // For what still goes through the C runtime; a stream the program was not given is left alone.
  const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd : {0, 1, 2}) {
    HANDLE h = GetStdHandle(handles[fd]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) _setmode(fd, _O_BINARY);
  }
}

std::size_t readStandardInput(char* buffer, std::size_t size) {
  DWORD n = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
  if (!ReadFile(in, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

bool writeStandard(StandardStream stream, std::string_view bytes) {
  HANDLE out = GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}
#else
void prepareStandardStreams() { ::signal(SIGPIPE, SIG_IGN); }

std::size_t readStandardInput(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool writeStandard(StandardStream stream, std::string_view bytes) {
  const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
#endif

}  // namespace orvane::backend

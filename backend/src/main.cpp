// The reference speech backend: JSON requests on standard input, JSON messages on standard
// output, progress bars on standard error.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "capture/capture.h"
#include "engines/http_engine.h"
#include "engines/pocketsphinx_engine.h"
#include "paths/paths.h"
#include "protocol/line_splitter.h"
#include "protocol/outlet.h"
#include "session/backend_app.h"

int main(int argc, char** argv) {
  using namespace orvane::backend;
  // Started by a backend to try a model before it loads it (see PocketSphinxEngine).
  if (argc == 3 && std::string_view(argv[1]) == kCheckModelFlag) return checkPocketSphinxModel(argv[2]);
  // A reader that has gone away must not end the program in the middle of writing a recording.
  ::signal(SIGPIPE, SIG_IGN);
  initHttp();

  FdOutlet out(STDOUT_FILENO, STDERR_FILENO);
  auto appData = orvane::platform::appDataDir();
  BackendApp app(out, makePlatformCapture(), processEnvironment(),
                 appData.ok() ? appData.value() / "recordings" : std::filesystem::path(), appData.error());
  app.start();

  LineSplitter lines(BackendApp::kMaxLine + 1);
  auto onLine = [&](std::string_view line, std::size_t length) { app.handleLine(line, length); };
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed({buffer, static_cast<std::size_t>(n)}, onLine);
  }
  lines.finish(onLine);
  app.finish();
  return 0;
}

// The reference speech backend: JSON requests on standard input, JSON messages on standard
// output, progress bars on standard error.
#include <string_view>

#include "capture/capture.h"
#include "engines/http_engine.h"
#include "engines/pocketsphinx_engine.h"
#include "engines/sherpa_diarizer.h"
#include "engines/whisper_engine.h"
#include "paths/paths.h"
#include "platform/standard_streams.h"
#include "protocol/line_splitter.h"
#include "protocol/outlet.h"
#include "session/backend_app.h"

int main(int argc, char** argv) {
  using namespace orvane::backend;
  // Started by a backend to try a model before it loads it (see PocketSphinxEngine).
  if (argc == 3 && std::string_view(argv[1]) == kCheckModelFlag) return checkPocketSphinxModel(argv[2]);
  if (argc == 5 && std::string_view(argv[1]) == kCheckWhisperModelFlag)
    return checkWhisperModel({"checked", argv[2], argv[3], argv[4]});
  if (argc >= 2 && std::string_view(argv[1]) == kDiarizeFlag) return diarizeCommand({argv + 2, argv + argc});
  prepareStandardStreams();
  initHttp();

  StandardStreamsOutlet out;
  auto appData = orvane::platform::appDataDir();
  BackendApp app(out, makePlatformCapture(), processEnvironment(),
                 appData.ok() ? appData.value() / "recordings" : std::filesystem::path(), appData.error());
  app.start();

  LineSplitter lines(BackendApp::kMaxLine + 1);
  auto onLine = [&](std::string_view line, std::size_t length) { app.handleLine(line, length); };
  char buffer[65536];
  while (std::size_t n = readStandardInput(buffer, sizeof buffer)) lines.feed({buffer, n}, onLine);
  lines.finish(onLine);
  app.finish();
  return 0;
}

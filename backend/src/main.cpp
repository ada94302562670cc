// The reference speech backend: JSON requests on standard input, JSON messages on standard
// output, progress bars on standard error.
#include <algorithm>
#include <string_view>

#include "capture/capture.h"
#include "engines/http_engine.h"
#include "engines/pocketsphinx_engine.h"
#include "engines/sherpa_diarizer.h"
#include "engines/whisper_engine.h"
#include "paths/paths.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"
#include "platform/standard_streams.h"
#include "protocol/line_splitter.h"
#include "protocol/outlet.h"
#include "session/backend_app.h"

int main(int argc, char** argv) {
  using namespace orvane::backend;
  // Started by a backend to try a model before it loads it (see PocketSphinxEngine), or to run
  // the diarization of a recording made in the room; paths in UTF-8 on every system.
  if (argc >= 2) {
    const std::string_view flag = argv[1];
    if (flag == kCheckModelFlag || flag == kCheckWhisperModelFlag || flag == kDiarizeFlag) {
      const auto args = programArguments(argc, argv);
      if (args.size() == 3 && flag == kCheckModelFlag) return checkPocketSphinxModel(pathFromUtf8(args[2]));
      if (args.size() == 5 && flag == kCheckWhisperModelFlag)
        return checkWhisperModel({"checked", pathFromUtf8(args[2]), pathFromUtf8(args[3]), pathFromUtf8(args[4])});
      if (flag == kDiarizeFlag) return diarizeCommand(std::span<const std::string>(args).subspan(std::min<std::size_t>(2, args.size())));
    }
  }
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

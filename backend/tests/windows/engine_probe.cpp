// Runs one of the backend's speech-to-text engines on a recording, for the Windows tests under
// Wine (no recording can be made there yet, so the backend itself never reaches its engine):
//   engine_probe <backend.json> <recording.wav> <model size> <language>
// Prints one JSON line: the configuration's problems, what prepare said, the transcript or the
// error, and the progress reported.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "engines/engine.h"
#include "engines/http_engine.h"
#include "platform/environment.h"
#include "platform/standard_streams.h"
#include "platform/wide_text.h"

int wmain(int argc, wchar_t** argv) {
  using namespace orvane::backend;
  prepareStandardStreams();
  if (argc != 5) {
    writeStandard(StandardStream::Error, "usage: engine_probe <backend.json> <recording.wav> <model size> <language>\n");
    return 2;
  }
  initHttp();
  const auto noEnvironment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  SettingsResult loaded = loadSettings(pathFromUtf8(narrow(argv[1])), noEnvironment);
  nlohmann::json result = {{"problems", loaded.problems}};
  if (auto engine = makeEngine(loaded.settings)) {
    const std::string size = narrow(argv[3]);
    result["prepare"] = engine->prepare(size);
    std::vector<int> progress;
    TextOrError text = engine->transcribe(pathFromUtf8(narrow(argv[2])), size, narrow(argv[4]), [&](int percent) {
      if (percent >= 0) progress.push_back(percent);
      return true;
    });
    result["text"] = text.text;
    result["error"] = text.error;
    result["progress"] = progress;
  } else {
    result["prepare"] = "no engine";
  }
  writeStandard(StandardStream::Output, result.dump() + "\n");
  return 0;
}

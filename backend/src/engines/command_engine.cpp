/*
 * Transcribes by running the configured program on a recording and turning the outcome into either
 * text or an error message. prepare checks the program and the model before anything starts, and
 * transcribe runs that check itself, so callers need not have done so. One table of placeholder
 * values serves both the arguments and the output file's name, which is how the place the program
 * writes to and the place read afterwards agree.
 */
#include "engines/command_engine.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engines/engine_text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/temp_folder.h"

namespace orvane::backend {
namespace fs = std::filesystem;

namespace {

// `ok` tells a file that could not be opened from an empty one, since both return an empty text.
std::string readWhole(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::ostringstream bytes;
  if (ok) bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::string CommandEngine::description() const { return "the program " + settings_.program; }

// Only the program's file name is shown, but the whole configuration is searched for Whisper: a
// program "stt" with a model "whisper-base.bin" becomes "Whisper (stt)".
std::string CommandEngine::name() const {
  std::string program = fs::path(settings_.program).filename().string();
  if (program.empty()) program = "a speech-to-text program";
  // A whisper.cpp model file names Whisper even when the program has another name.
  std::string configuration = settings_.program;
  for (const auto& arg : settings_.args) configuration += " " + arg;
  for (const auto& [size, model] : settings_.models) configuration += " " + model;
  return engineName(program, configuration);
}

// The size reaches the program only through {model}, and only matters when sizes differ there.
bool CommandEngine::usesModelSizes() const {
  const bool templated = std::any_of(settings_.args.begin(), settings_.args.end(),
                                     [](const std::string& arg) { return arg.find("{model}") != std::string::npos; });
  // With the empty fallback a size without an entry stands for itself, so an empty map gives five
  // different models. If all five sizes map to one file, the count is 1 and the answer is false.
  return templated && modelsBySize(settings_.models, {}).size() > 1;
}

std::string CommandEngine::prepare(const std::string& modelSize) const {
  if (settings_.program.empty()) return "No speech-to-text program is configured (\"command.program\").";
  if (findProgram(settings_.program).empty())
    return "The speech-to-text program \"" + settings_.program + "\" was not found or is not executable" +
           (namesAPath(settings_.program) ? "." : " (looked for it on PATH).");
  // The size is its own fallback, so without a mapping {model} becomes, say, "small".
  const std::string model = modelFor(settings_.models, modelSize, modelSize);
  // A model given as a path must be there; a bare name is the program's business.
  std::error_code ec;
  if (namesAPath(model) && !fs::exists(pathFromUtf8(model), ec))
    return "The model file " + model + " for the " + modelSize + " model does not exist.";
  return {};
}

TextOrError CommandEngine::transcribe(const fs::path& wav, const std::string& modelSize, const std::string& language,
                                      const ProgressFn& progress) const {
  if (std::string problem = prepare(modelSize); !problem.empty()) return {{}, problem};
  // A private folder for the program's output file, removed with it.
  ScratchFolder scratch("orvane-stt");
  if (scratch.path().empty()) return {{}, "Could not create a temporary folder for the transcript."};
  // "transcript" is only a base name: an output of "{output_base}.txt" means transcript.txt in the
  // scratch folder. It has to be read before `scratch` goes out of scope.
  const std::map<std::string, std::string> values = {
      {"model", modelFor(settings_.models, modelSize, modelSize)},
      {"language", language},
      {"audio", utf8Of(wav)},
      {"output_base", utf8Of(scratch.path() / "transcript")},
  };
  ProcessRun run{findProgram(settings_.program), {}, std::chrono::seconds(settings_.timeoutSeconds)};
  // Each list element is expanded on its own, so a recording path with spaces stays within one
  // argument.
  for (const auto& arg : settings_.args) run.args.push_back(expandTemplate(arg, values));

  // The callback hands back the answer of `progress`, where false abandons the run. Lines without
  // a percentage pass -1, so the caller is asked even when there is no figure to show.
  ProcessOutcome outcome = runProcess(run, [&](std::string_view line) {
    if (auto percent = percentInLine(line)) return progress ? progress(*percent) : true;
    return progress ? progress(-1) : true;
  });
  const std::string name = "The speech-to-text program " + settings_.program;
  if (!outcome.startError.empty()) return {{}, name + " could not be started: " + outcome.startError + "."};
  // The timeout and the cancellation are tested before the exit code, so that a run stopped from
  // this side is not reported as the program's own failure.
  if (outcome.timedOut)
    return {{}, name + " did not finish within " + std::to_string(settings_.timeoutSeconds) + " seconds and was stopped."};
  if (outcome.cancelled) return {{}, name + " was stopped."};
  if (outcome.exitCode != 0) {
    std::string why = outcome.signal ? "was ended by signal " + std::to_string(outcome.signal)
                                     : "ended with exit code " + std::to_string(outcome.exitCode);
    std::string tail = lastLines(outcome.errTail, 3);
    return {{}, name + " " + why + (tail.empty() ? "." : ": " + tail)};
  }
  // An empty `output` means stdout as well.
  if (settings_.output.empty() || settings_.output == "stdout") return {cleanTranscript(outcome.out), {}};
  const fs::path file = pathFromUtf8(expandTemplate(settings_.output, values));
  bool ok = false;
  std::string text = readWhole(file, ok);
  // A file that exists but is empty is no error; the result is then an empty text with ok() true.
  if (!ok) return {{}, name + " wrote no transcript file at " + utf8Of(file) + "."};
  return {cleanTranscript(text), {}};
}

}  // namespace orvane::backend

// The built-in Whisper engine transcribing while the backend program records, on two cores: a
// 10-minute recording of read speech (the librivox set of pocketsphinx-testdata over and over)
// played into a private PulseAudio server, the backend decoding by segments as it records. The
// time from the Stop request to transcription_done, the backend's CPU while recording (in % of
// one core), its resident memory as the recording grows and its peak, and the word error rate.
// Quick mode: 4 seconds with the tiny model. The graphs the engine takes (int8 for base), or
// `whisper_live_bench float32` / `int8` for those alone. Prints figures; asserts nothing, but ends
// with status 1 when it could not measure.
// Goals: Stop -> text under 3 s after 10 minutes; peak memory under 600 MB with base.
#include <cstdio>
#include <cstdlib>

#include "../support/cpu_pinning.h"
#include "../support/quick_mode.h"
#include "model_graphs.h"
#include "pulse_server.h"
#include "recorded_run.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace {
using namespace orvane::backend::testing;
using namespace orvane::bench;
namespace fs = std::filesystem;

const std::size_t kSeconds = sized<std::size_t>(600, 4);
const std::string kSize = sized<std::string>("base", "tiny");

}  // namespace

int main(int argc, char** argv) {
  // Quick mode runs beside another benchmark: left unpinned, so that the two do not share two CPUs.
  const std::string cpus = quickMode() ? std::string() : pinToCpus(2);
  // Other arguments (scripts/bench.sh passes Google Benchmark's) leave the graphs as shipped.
  const std::string named = argc >= 2 ? argv[1] : "";
  const std::string graphs = named == "int8" || named == "float32" ? named : "as shipped";
  const fs::path model = whisperModelFolder(kSize + ".en");
  if (librivoxSamples().empty() || model.empty()) {
    std::puts("whisper_live_bench: needs pocketsphinx-testdata and the Whisper export (backend/models/whisper-model.sh)");
    return 1;
  }
  PrivatePulseServer server;
  if (!server.ready()) {
    std::puts("whisper_live_bench: the private PulseAudio server did not start");
    return 1;
  }
  TempFolder dir;
  const fs::path models = graphs == "int8"      ? graphsFolder(model, dir.path() / "int8", Graphs::Int8)
                          : graphs == "float32" ? graphsFolder(model, dir.path() / "float32", Graphs::Float32)
                                                : model.parent_path();
  const fs::path speech = writeSpeechWav(dir.path() / "speech.wav", librivoxRecording(kSeconds));
  const RecordedRun run = recordThroughBackend(
      server, dir.path(), speech, kSeconds, "whisper",
      {{"ORVANE_STT_ENGINE", "whisper"}, {"ORVANE_WHISPER_MODEL_DIR", models.string()}}, kSize);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("%zu-second recording of speech (system audio), built-in Whisper (%s%s, 2 threads) on CPUs %s, load average %.2f %.2f %.2f\n",
              kSeconds, kSize.c_str(), (" " + graphs).c_str(), cpus.empty() ? "(not pinned)" : cpus.c_str(), load[0], load[1], load[2]);
  if (!run.ok) {
    std::puts("whisper_live_bench: the recording or its transcription did not finish");
    return 1;
  }
  std::printf("  Stop -> text                 %7.2f s     (goal <= 3 s)\n", run.stopToText);
  std::printf("  backend CPU while recording  %7.1f %% of a core\n", run.cpuPercent);
  std::printf("  resident memory              %7.1f MiB after %zu s, %.1f MiB at Stop\n", run.rssFirstMinuteKiB / 1024.0,
              std::min<std::size_t>(60, kSeconds / 2), run.rssEndKiB / 1024.0);
  std::printf("  peak memory                  %7.1f MiB   (goal <= 600 MB for base)\n", run.peakKiB / 1024.0);
  std::printf("  word error rate              %7.1f %%     (of %zu reference words)\n",
              werPercent(librivoxRecordingReference(kSeconds), run.text),
              wordsOf(librivoxRecordingReference(kSeconds)).size());
  return 0;
}

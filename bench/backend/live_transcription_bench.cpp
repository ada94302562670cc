// The built-in engine transcribing while the backend program records: a 10-minute recording of
// read speech (the librivox set of pocketsphinx-testdata over and over) played into a private
// PulseAudio server, recorded once decoding while recording and once decoding only after Stop.
// For each: the time from the Stop request to transcription_done, the backend's CPU while
// recording (in % of one core), its resident memory as the recording grows, and the transcript's
// word error rate; then the difference between the two transcripts. Prints figures; asserts nothing, but ends with status 1 when it
// could not measure.
// Goals: Stop → text under 3 s while decoding as it records; word error rate within 1 point of
// the decode after Stop.
#include <algorithm>
#include <cstdio>

#include "../support/quick_mode.h"
#include "backend_process.h"
#include "config/pocketsphinx_model.h"
#include "engines/pocketsphinx_engine.h"
#include "pulse_server.h"
#include "recorded_run.h"
#include "speech_corpus.h"

namespace {
using namespace orvane::backend;
using namespace orvane::backend::testing;
using namespace orvane::bench;
namespace fs = std::filesystem;

const std::size_t kSeconds = orvane::bench::sized<std::size_t>(600, 4);

// One recording of `speech` through the backend; `backlog` is its live decoding setting.
RecordedRun record(const PrivatePulseServer& server, const fs::path& dir, const fs::path& speech, const std::string& backlog) {
  return recordThroughBackend(server, dir, speech, kSeconds, backlog,
                              {{"ORVANE_STT_ENGINE", "pocketsphinx"},
                               {"ORVANE_POCKETSPHINX_MODEL_DIR", ""},
                               {"ORVANE_POCKETSPHINX_LIVE_BACKLOG_SECONDS", backlog}});
}

}  // namespace

int main() {
  const auto samples = librivoxSamples();
  if (samples.empty() || !pocketSphinxModelProblem(defaultPocketSphinxModelDir()).empty()) {
    std::puts("live_transcription_bench: needs pocketsphinx-en-us and pocketsphinx-testdata (scripts/setup.sh)");
    return 1;
  }
  PrivatePulseServer server;
  if (!server.ready()) {
    std::puts("live_transcription_bench: the private PulseAudio server did not start");
    return 1;
  }
  TempFolder dir;
  const fs::path speech = writeSpeechWav(dir.path() / "speech.wav", librivoxRecording(kSeconds));
  const std::string reference = librivoxRecordingReference(kSeconds);
  std::printf("%zu-second recording of speech (system audio), built-in engine\n", kSeconds);
  const RecordedRun live = record(server, dir.path(), speech, "60");
  const RecordedRun after = record(server, dir.path(), speech, "0");
  if (!live.ok || !after.ok) {
    std::puts("live_transcription_bench: a recording or its transcription did not finish");
    return 1;
  }
  PocketSphinxEngine engine({defaultPocketSphinxModelDir()});
  const TextOrError whole = engine.prepare("base").empty()
                                ? engine.transcribe(live.mixed, "base", "en", [](int) { return true; })
                                : TextOrError{{}, "no model"};
  for (const auto& [name, run] : {std::pair{"decoding while recording", &live}, std::pair{"decoding after Stop only", &after}})
    std::printf("  %-26s Stop -> text %7.2f s   CPU while recording %5.1f %% of a core   WER %5.1f %%\n", name,
                run->stopToText, run->cpuPercent, werPercent(reference, run->text));
  for (const auto& [name, run] : {std::pair{"decoding while recording", &live}, std::pair{"decoding after Stop only", &after}})
    std::printf("  %-26s resident memory after %zu s of audio %.1f MiB, at Stop %.1f MiB, peak %.1f MiB\n", name,
                std::min<std::size_t>(60, kSeconds / 2), run->rssFirstMinuteKiB / 1024.0, run->rssEndKiB / 1024.0,
                run->peakKiB / 1024.0);
  std::printf("  decoding adds %.1f points of a core while recording; Stop -> text %.2f s (goal < 3 s)\n",
              live.cpuPercent - after.cpuPercent, live.stopToText);
  if (whole.ok())
    std::printf("  the same recording decoded after Stop in this process: WER %5.1f %%; difference %+.1f points "
                "(goal within 1); %.1f %% of words differ\n",
                werPercent(reference, whole.text), werPercent(reference, live.text) - werPercent(reference, whole.text),
                werPercent(whole.text, live.text));
  return whole.ok() ? 0 : 1;
}

#include "engines/pocketsphinx_engine.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "audio/wav_reader.h"
#include "config/pocketsphinx_model.h"

namespace orvane::backend {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kPiece = 2048;  // samples handed over at a time, as pocketsphinx_continuous does

// The library logs to standard error, which the shell shows the user; only its errors are kept,
// to explain a failure. In a probe child (see load) they go to a pipe instead.
std::mutex gLogLock;
std::string gErrors;
int gProbeFd = -1;

void collectLog(void*, err_lvl_t level, const char* format, ...) {
  if (level < ERR_ERROR || !format) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
#ifndef _WIN32
  if (gProbeFd >= 0) {
    line += "\n";
    [[maybe_unused]] auto written = ::write(gProbeFd, line.data(), line.size());
    return;
  }
#endif
  std::lock_guard<std::mutex> guard(gLogLock);
  if (gErrors.size() < 4096) gErrors += (gErrors.empty() ? "" : " / ") + line;
}

std::string takeErrors() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return std::exchange(gErrors, {});
}

std::string withErrors(std::string text, const std::string& errors) {
  return errors.empty() ? text : text + " The recogniser said: " + errors.substr(0, 600);
}

cmd_ln_t* configFor(const fs::path& dir) {
  const PocketSphinxModel model = pocketSphinxModelIn(dir);
  const std::string hmm = model.acoustic.string(), lm = model.languageModel.string(), dict = model.dictionary.string();
  return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), nullptr);
}

#ifndef _WIN32
// The library ends the whole process on some damaged model files instead of reporting them, so
// the model is first loaded in a short-lived copy of this process: empty when that went well.
std::string probeLoad(const fs::path& dir) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const int nowhere = ::open("/dev/null", O_RDWR);
    if (nowhere >= 0) {
      ::dup2(nowhere, STDIN_FILENO);
      ::dup2(nowhere, STDOUT_FILENO);
      ::dup2(nowhere, STDERR_FILENO);
    }
    gProbeFd = fds[1];
    cmd_ln_t* config = configFor(dir);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    ::_exit(decoder ? 0 : 1);
  }
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return {};
  }
  std::string said;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && said.size() < 4096) said.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  for (char& c : said)
    if (c == '\n') c = ' ';
  while (!said.empty() && said.back() == ' ') said.pop_back();
  return withErrors("The built-in engine's model in " + dir.string() + " is damaged and could not be loaded.", said);
}
#endif

}  // namespace

struct PocketSphinxEngine::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  bool used = false;  // a recording has passed through it since it was loaded
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

PocketSphinxEngine::PocketSphinxEngine(PocketSphinxSettings settings) : settings_(std::move(settings)) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    err_set_logfp(nullptr);  // also where the configuration would be printed
    err_set_callback(collectLog, nullptr);
  });
}

PocketSphinxEngine::~PocketSphinxEngine() = default;

std::string PocketSphinxEngine::description() const {
  return "the built-in PocketSphinx engine (model " + settings_.modelDir.string() + ")";
}

std::string PocketSphinxEngine::notice() const {
  return "Recordings are transcribed by the built-in PocketSphinx engine with its US-English model. Its accuracy "
         "is modest and it knows no other language: for clinical use, configure whisper.cpp or an "
         "OpenAI-compatible transcription service (see the backend's README).";
}

std::string PocketSphinxEngine::load() const {
  if (decoder_) return {};
  if (!loadError_.empty()) return loadError_;
  if (std::string missing = pocketSphinxModelProblem(settings_.modelDir); !missing.empty()) return loadError_ = missing;
#ifndef _WIN32
  if (std::string damaged = probeLoad(settings_.modelDir); !damaged.empty()) return loadError_ = damaged;
#endif
  takeErrors();
  auto decoder = std::make_unique<Decoder>();
  decoder->config = configFor(settings_.modelDir);
  if (decoder->config) decoder->ps = ps_init(decoder->config);
  if (!decoder->ps)
    return loadError_ = withErrors("The built-in engine's model in " + settings_.modelDir.string() + " could not be loaded.",
                                   takeErrors());
  decoder_ = std::move(decoder);
  return {};
}

std::string PocketSphinxEngine::prepare(const std::string&) const {
  std::lock_guard<std::mutex> guard(lock_);
  return load();
}

TextOrError PocketSphinxEngine::transcribe(const fs::path& wav, const std::string&, const std::string& language,
                                           const ProgressFn& progress) const {
  if (!language.empty() && language.rfind("en", 0) != 0)
    return {{}, "The built-in engine recognises English only, and the language chosen is \"" + language.substr(0, 20) +
                    "\". Choose English, or configure whisper.cpp or a transcription service for other languages."};
  WavReader reader;
  std::string error;
  if (!reader.open(wav, kSampleRate, error)) return {{}, error};

  std::lock_guard<std::mutex> guard(lock_);
  if (std::string problem = load(); !problem.empty()) return {{}, problem};
  ps_decoder_t* ps = decoder_->ps;
  takeErrors();
  // The recogniser adapts to the sound of what it hears (noise and channel levels). Each recording
  // starts from the loaded state, so its transcript depends on it alone and not on earlier ones,
  // which may have been another user's.
  if (decoder_->used && ps_reinit(ps, nullptr) < 0) {
    decoder_.reset();
    loadError_ = withErrors("The built-in engine's model could not be loaded again.", takeErrors());
    return {{}, loadError_};
  }
  decoder_->used = true;
  if (ps_start_utt(ps) < 0) return {{}, withErrors("The built-in engine could not start.", takeErrors())};

  std::string text;
  auto addHypothesis = [&] {
    const char* hyp = ps_get_hyp(ps, nullptr);
    if (hyp && *hyp) text += (text.empty() ? "" : " ") + std::string(hyp);
  };
  bool inUtterance = false;
  std::vector<std::int16_t> samples;
  const std::uint64_t total = reader.totalSamples();
  for (;;) {
    if (!reader.read(kPiece, samples, error)) {
      ps_end_utt(ps);
      return {{}, error};
    }
    if (samples.empty()) break;
    if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
      ps_end_utt(ps);
      return {{}, withErrors("The built-in engine failed on the recording.", takeErrors())};
    }
    const bool speech = ps_get_in_speech(ps) != 0;
    if (speech && !inUtterance) inUtterance = true;
    if (!speech && inUtterance) {
      // A pause ends an utterance: its words are final, and the search starts afresh.
      ps_end_utt(ps);
      addHypothesis();
      ps_start_utt(ps);
      inUtterance = false;
    }
    const int percent = total ? static_cast<int>(reader.samplesRead() * 100 / total) : 0;
    if (!progress(percent)) {
      ps_end_utt(ps);
      return {{}, "The transcription was stopped."};
    }
  }
  ps_end_utt(ps);
  if (inUtterance) addHypothesis();
  return {text, {}};
}

}  // namespace orvane::backend

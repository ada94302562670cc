#include "engines/pocketsphinx_engine.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "audio/wav_reader.h"
#include "config/pocketsphinx_model.h"
#include "engines/live_backlog.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace orvane::backend {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::size_t kPiece = 2048;  // samples handed over at a time, as pocketsphinx_continuous does

// The library logs to standard error, which the shell shows the user; only its errors are kept,
// to explain a failure. A model check prints them for the backend that started it.
std::mutex gLogLock;
std::string gErrors;
bool gErrorsToStandardError = false;
std::atomic<int> gModelLoads{0};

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
  std::lock_guard<std::mutex> guard(gLogLock);
  if (gErrorsToStandardError) std::fprintf(stderr, "%s\n", line.c_str());
  else if (gErrors.size() < 4096) gErrors += (gErrors.empty() ? "" : " / ") + line;
}

void quietLibrary() {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    err_set_logfp(nullptr);  // also where the configuration would be printed
    err_set_callback(collectLog, nullptr);
  });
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

// The version of a model folder: each file's name, size and modification time.
std::string modelStamp(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    std::string line = fs::relative(it->path(), dir, fileEc).string();
    if (it->is_regular_file(fileEc))
      line += " " + std::to_string(it->file_size(fileEc)) + " " +
              std::to_string(it->last_write_time(fileEc).time_since_epoch().count());
    else
      line += " -";
    files.push_back(std::move(line));
  }
  std::sort(files.begin(), files.end());
  std::string stamp;
  for (const auto& line : files) stamp += line + "\n";
  return stamp;
}

}  // namespace

// A model loaded from one version of its folder, shared by every engine made for that version.
class LoadedModel {
 public:
  LoadedModel(fs::path dir, std::string stamp) : dir_(std::move(dir)), stamp_(std::move(stamp)) {}
  ~LoadedModel() {
    if (ps_) ps_free(ps_);
    if (config_) cmd_ln_free_r(config_);
  }
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  bool is(const fs::path& dir, const std::string& stamp) const { return dir == dir_ && stamp == stamp_; }
  void fail(std::string problem) { problem_ = std::move(problem); }
  const std::string& problem() const { return problem_; }

  void load() {
    takeErrors();
    ++gModelLoads;
    config_ = configFor(dir_);
    if (config_) ps_ = ps_init(config_);
    if (!ps_) {
      problem_ = withErrors("The built-in engine's model in " + dir_.string() + " could not be loaded.", takeErrors());
      return;
    }
    if (cmn_t* cmn = ps_get_feat(ps_)->cmn_struct) {
      startMean_.resize(static_cast<std::size_t>(cmn->veclen));
      cmn_live_get(cmn, startMean_.data());
    }
  }

  // The recogniser as loaded: it adapts to the sound it hears (the channel's mean and the noise
  // level), and a transcript must depend on its own recording alone, not on earlier ones that
  // may have been another user's.
  ps_decoder_t* restarted() {
    if (cmn_t* cmn = ps_get_feat(ps_)->cmn_struct; cmn && !startMean_.empty()) cmn_live_set(cmn, startMean_.data());
    return ps_start_stream(ps_) < 0 ? nullptr : ps_;
  }

  std::mutex use;  // one transcription at a time

 private:
  fs::path dir_;
  std::string stamp_;
  std::string problem_;
  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* ps_ = nullptr;
  std::vector<mfcc_t> startMean_;
};

namespace {

// The model loaded last, kept while its folder is unchanged, and every check's answer per
// version of a folder, so a model choice neither starts a check nor reads the files again.
struct Models {
  std::mutex lock;
  std::shared_ptr<LoadedModel> current;
  std::map<std::string, std::string> checked;
};

std::shared_ptr<LoadedModel> acquireModel(const fs::path& dir, const ModelCheck& check) {
  if (std::string missing = pocketSphinxModelProblem(dir); !missing.empty()) {
    auto none = std::make_shared<LoadedModel>(dir, std::string());
    none->fail(std::move(missing));
    return none;
  }
  static Models models;
  const std::string stamp = modelStamp(dir);
  std::lock_guard<std::mutex> guard(models.lock);
  if (models.current && models.current->is(dir, stamp)) return models.current;
  const std::string key = dir.string() + "\n" + stamp;
  auto known = models.checked.find(key);
  std::string problem;
  if (known != models.checked.end()) {
    problem = known->second;
  } else {
    const CheckOutcome checked =
        checkInFreshProcess(check, {kCheckModelFlag, dir.string()}, "The built-in engine's model in " + dir.string());
    problem = checked.problem;
    if (checked.lasting) models.checked[key] = problem;
  }
  auto model = std::make_shared<LoadedModel>(dir, stamp);
  if (problem.empty()) model->load();
  else model->fail(std::move(problem));
  models.current = model;
  return model;
}

}  // namespace

int checkPocketSphinxModel(const fs::path& dir) {
  {
    std::lock_guard<std::mutex> guard(gLogLock);
    gErrorsToStandardError = true;
  }
  quietLibrary();
  cmd_ln_t* config = configFor(dir);
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  return ps ? 0 : 1;
}


std::string builtInEngineSetUp() { return "; or install Debian's pocketsphinx-en-us for the built-in engine"; }

PocketSphinxEngine::PocketSphinxEngine(PocketSphinxSettings settings, ModelCheck check,
                                       std::function<void()> beforeLivePiece)
    : settings_(std::move(settings)), check_(std::move(check)), beforeLivePiece_(std::move(beforeLivePiece)) {
  quietLibrary();
}

PocketSphinxEngine::~PocketSphinxEngine() = default;

int PocketSphinxEngine::modelLoads() { return gModelLoads; }

std::string PocketSphinxEngine::description() const {
  return "the built-in PocketSphinx engine (model " + settings_.modelDir.string() + ")";
}

std::string PocketSphinxEngine::name() const { return "PocketSphinx"; }

std::string PocketSphinxEngine::notice() const {
  return settings_.insteadOfWhisper + (settings_.insteadOfWhisper.empty() ? "" : " ") + "Recordings are transcribed by the built-in PocketSphinx engine with its US-English model. Its accuracy "
         "is modest and it knows no other language: for clinical use, give the built-in Whisper engine a model, "
         "or configure whisper.cpp or an OpenAI-compatible transcription service (see the backend's README).";
}

std::shared_ptr<LoadedModel> PocketSphinxEngine::model() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!model_) model_ = acquireModel(settings_.modelDir, check_);
  return model_;
}

std::string PocketSphinxEngine::prepare(const std::string&) const { return model()->problem(); }

namespace {

std::string languageProblem(const std::string& language) {
  if (language.empty() || language.rfind("en", 0) == 0) return {};
  return "The built-in engine recognises English only, and the language chosen is \"" + language.substr(0, 20) +
         "\". Choose English, or configure whisper.cpp or a transcription service for other languages.";
}

// One recording's search, fed piece by piece: a pause the recogniser hears ends an utterance,
// whose words are then final, and the search starts afresh.
class Decoding {
 public:
  // With the model's `use` lock held; error() says why, when the recogniser did not start.
  explicit Decoding(LoadedModel& model) {
    takeErrors();
    ps_ = model.restarted();
    if (!ps_ || ps_start_utt(ps_) < 0) {
      ps_ = nullptr;
      error_ = withErrors("The built-in engine could not start.", takeErrors());
    }
  }
  ~Decoding() {
    if (ps_) ps_end_utt(ps_);
  }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;

  const std::string& error() const { return error_; }

  bool process(std::span<const std::int16_t> piece) {
    if (!ps_) return false;
    if (ps_process_raw(ps_, piece.data(), piece.size(), FALSE, FALSE) < 0) {
      error_ = withErrors("The built-in engine failed on the recording.", takeErrors());
      return false;
    }
    const bool speech = ps_get_in_speech(ps_) != 0;
    if (speech && !inUtterance_) inUtterance_ = true;
    if (!speech && inUtterance_) {
      ps_end_utt(ps_);
      addHypothesis();
      ps_start_utt(ps_);
      inUtterance_ = false;
    }
    return true;
  }

  // Decodes the rest of the recording from sample `from` on, in the same pieces as from the
  // start, so the text is the same however much was decoded before; `progress` counts what is
  // left. Ends the search.
  TextOrError finishFrom(WavReader& reader, std::uint64_t from, const ProgressFn& progress) {
    if (!error_.empty()) return {{}, error_};
    std::string error;
    if (!reader.skip(from, error)) return {{}, error};
    std::vector<std::int16_t> samples;
    for (;;) {
      if (!reader.read(kPiece, samples, error)) return {{}, error};
      if (samples.empty()) break;
      if (!process(samples)) return {{}, error_};
      const std::uint64_t left = reader.totalSamples() - from, done = reader.samplesRead() - from;
      if (!progress(left ? static_cast<int>(done * 100 / left) : 100)) return {{}, "The transcription was stopped."};
    }
    ps_end_utt(ps_);
    if (inUtterance_) addHypothesis();
    ps_ = nullptr;  // ended
    return {text_, {}};
  }

 private:
  void addHypothesis() {
    const char* hyp = ps_get_hyp(ps_, nullptr);
    if (hyp && *hyp) text_ += (text_.empty() ? "" : " ") + std::string(hyp);
  }

  ps_decoder_t* ps_ = nullptr;
  bool inUtterance_ = false;
  std::string text_;
  std::string error_;
};

// Decodes on a worker thread of its own while the recording goes on. The capture's blocks wait
// in a queue of bounded length: when the worker falls that far behind (a slow machine, the
// recogniser still busy with the last recording), the queue is dropped and the rest is decoded
// from the file after Stop, from where the worker stopped.
class PocketSphinxLive final : public LiveTranscription {
 public:
  PocketSphinxLive(std::shared_ptr<LoadedModel> model, std::uint64_t backlogSamples, FellBehindFn fellBehind,
                   std::function<void()> beforePiece)
      : model_(std::move(model)), fellBehind_(std::move(fellBehind)), beforePiece_(std::move(beforePiece)),
        backlog_(backlogSamples) {
    worker_ = std::thread([this] { work(); });
  }
  ~PocketSphinxLive() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      abandoned_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void feed(std::span<const std::int16_t> samples) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (finishing_ || backlog_.behind()) return;
      // The worker wakes for a whole piece, or to learn that it fell behind.
      if (backlog_.take(samples) && backlog_.size() < kPiece) return;
    }
    wake_.notify_all();
  }

  bool keepingUp() const override {
    std::lock_guard<std::mutex> guard(lock_);
    return !backlog_.behind();
  }

  TextOrError finish(const fs::path& wav, const ProgressFn& progress) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finishing_ = true;
      wav_ = wav;
      progress_ = &progress;
    }
    wake_.notify_all();
    worker_.join();
    return std::move(result_);
  }

 private:
  void work() {
    // The recogniser may still be finishing the last recording; the queue fills meanwhile.
    std::unique_lock<std::mutex> use(model_->use, std::defer_lock);
    while (!use.try_lock()) {
      std::unique_lock<std::mutex> guard(lock_);
      if (abandoned_) return;
      wake_.wait_for(guard, std::chrono::milliseconds(20));
    }
    Decoding decoding(*model_);
    std::uint64_t decoded = 0;
    std::vector<std::int16_t> taken;
    FellBehindFn fellBehind;
    for (bool live = decoding.error().empty(); live;) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [&] { return abandoned_ || finishing_ || backlog_.behind() || backlog_.size() >= kPiece; });
        if (abandoned_) return;
        backlog_.moveTo(taken, backlog_.size() / kPiece * kPiece);
        live = !finishing_ && !backlog_.behind();
        if (backlog_.behind() && !finishing_) fellBehind = std::exchange(fellBehind_, {});
      }
      // Told outside the lock: the capture's feed never waits for it.
      if (fellBehind) std::exchange(fellBehind, {})();
      for (std::size_t at = 0; at < taken.size(); at += kPiece) {
        if (abandoned_) return;
        if (beforePiece_) beforePiece_();
        if (!decoding.process(std::span<const std::int16_t>(taken).subspan(at, kPiece))) {
          live = false;
          break;
        }
        decoded += kPiece;
      }
    }
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [&] { return abandoned_ || finishing_; });
    if (abandoned_) return;
    const fs::path wav = wav_;
    const ProgressFn& progress = *progress_;
    guard.unlock();
    WavReader reader;
    std::string error;
    result_ = reader.open(wav, kSampleRate, error) ? decoding.finishFrom(reader, decoded, progress)
                                                   : TextOrError{{}, error};
  }

  std::shared_ptr<LoadedModel> model_;
  FellBehindFn fellBehind_;
  std::function<void()> beforePiece_;

  mutable std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  LiveBacklog backlog_;
  bool finishing_ = false;
  std::atomic<bool> abandoned_{false};  // also read between pieces, without the lock
  fs::path wav_;
  const ProgressFn* progress_ = nullptr;

  TextOrError result_;  // the worker's, read once it has ended
  std::thread worker_;
};

}  // namespace

TextOrError PocketSphinxEngine::transcribe(const fs::path& wav, const std::string&, const std::string& language,
                                           const ProgressFn& progress) const {
  if (std::string problem = languageProblem(language); !problem.empty()) return {{}, problem};
  WavReader reader;
  std::string error;
  if (!reader.open(wav, kSampleRate, error)) return {{}, error};

  const std::shared_ptr<LoadedModel> model = this->model();
  std::lock_guard<std::mutex> guard(model->use);
  if (!model->problem().empty()) return {{}, model->problem()};
  Decoding decoding(*model);
  return decoding.finishFrom(reader, 0, progress);
}

std::unique_ptr<LiveTranscription> PocketSphinxEngine::startLive(const std::string&, const std::string& language,
                                                                 FellBehindFn fellBehind) const {
  if (!languageProblem(language).empty() || settings_.liveBacklogSeconds <= 0) return nullptr;
  std::shared_ptr<LoadedModel> model = this->model();
  if (!model->problem().empty()) return nullptr;
  const auto backlog = static_cast<std::uint64_t>(settings_.liveBacklogSeconds) * kSampleRate;
  return std::make_unique<PocketSphinxLive>(std::move(model), backlog, std::move(fellBehind), beforeLivePiece_);
}

}  // namespace orvane::backend

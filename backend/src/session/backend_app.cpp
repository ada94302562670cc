#include "session/backend_app.h"

#include <variant>

#include "config/pocketsphinx_model.h"
#include "config/whisper_model.h"
#include "engines/live_transcription.h"
#include "engines/pocketsphinx_engine.h"
#include "engines/sherpa_diarizer.h"
#include "models/download_progress.h"
#include "protocol/progress_bar.h"
#include "session/call_transcript.h"
#include "session/recording_folder.h"

namespace orvane::backend {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIgnored = "Backend request ignored";
constexpr std::string_view kNotConfigured = "Transcription not configured";
constexpr std::string_view kCaptureUnavailable = "Audio capture unavailable";
constexpr const char* kLiveStatus = "Transcribing as you speak";
constexpr const char* kFellBehindStatus = "Transcription fell behind; the rest is done after Stop";
constexpr std::string_view kRoomVoices = "Speaker labels in the room";

std::string roomVoicesAdvice() {
  const auto dir = defaultDiarizationModelDir();
  return "To tell two voices apart in one microphone's recording, put the diarization models (segmentation.onnx and "
         "embedding.onnx, as backend/models/diarization-models.sh makes them) into " +
         (dir.empty() ? std::string("a folder") : dir.string()) +
         ", or name them in \"diarization\": {\"segmentation_model\": …, \"embedding_model\": …} or "
         "ORVANE_DIARIZATION_SEGMENTATION_MODEL and ORVANE_DIARIZATION_EMBEDDING_MODEL, then choose Reload beside the "
         "speech engine.";
}

std::string sourceLabel(AudioSource source) {
  switch (source) {
    case AudioSource::System:
      return "System audio";
    case AudioSource::Microphone:
      return "Microphone";
    case AudioSource::SystemAndMic:
      break;
  }
  return "System audio + microphone";
}

// An error text to continue with ". …": without its own final period.
std::string clause(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

BackendApp::BackendApp(Outlet& out, std::unique_ptr<Capture> capture, EnvLookup env, fs::path recordingsRoot,
                       std::string recordingsRootError)
    : out_(out),
      capture_(std::move(capture)),
      env_(std::move(env)),
      recordingsRoot_(std::move(recordingsRoot)),
      recordingsRootError_(std::move(recordingsRootError)) {
  worker_ = std::thread([this] { workerLoop(); });
}

BackendApp::~BackendApp() { finish(); }

void BackendApp::start() {
  out_.send(msg::plain("backend_ready"));
  loadEngine(chosen_);
  checkDevices();
}

void BackendApp::handleLine(std::string_view line, std::size_t length) {
  if (length > kMaxLine) {
    warn(kIgnored, "The request line is too long (" + std::to_string(length) + " bytes); requests are short JSON objects.");
    return;
  }
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // blank lines mean nothing
  auto parsed = parseRequest(line);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    warn(kIgnored, *problem + " The line was: " + excerpt(line));
    return;
  }
  handle(std::get<Request>(parsed));
}

void BackendApp::handle(const Request& r) {
  switch (r.kind) {
    case Request::Kind::ToggleRecording:
      return toggleRecording();
    case Request::Kind::SetAudioSource:
      return setAudioSource(r.source);
    case Request::Kind::SetLanguage:
      return setLanguage(r);
    case Request::Kind::SetModel:
      chosen_ = r.model;
      out_.send(msg::modelSelection(chosen_));
      loadEngine(chosen_);
      out_.send(msg::recordButton(captureOk_));
      return;
    case Request::Kind::ReloadModel:
      loadEngine(chosen_);
      out_.send(msg::recordButton(captureOk_));
      return;
    case Request::Kind::RefreshDevices:
      return checkDevices();
  }
}

void BackendApp::warn(std::string_view title, std::string_view message) {
  out_.send(msg::dialog("warning", title, message));
}

std::string BackendApp::howToConfigure() const {
  const std::string where = settingsPath_.empty() ? std::string("the file named by ORVANE_BACKEND_CONFIG")
                                                  : settingsPath_.string();
  return "To transcribe, configure a speech-to-text engine in " + where +
         " (JSON): {\"engine\": \"whisper\", \"whisper\": {\"model_dir\": \"/path/to/models\"}} uses the "
         "built-in Whisper engine with a model folder in sherpa-onnx's layout, {\"engine\": \"command\", "
         "\"command\": {\"program\": \"whisper-cli\", \"models\": {\"base\": \"/path/to/ggml-base.bin\"}}} runs a "
         "local program such as whisper.cpp's, or {\"engine\": \"http\", \"http\": {\"base_url\": "
         "\"https://api.openai.com\"}} uses an OpenAI-compatible transcription service (key in ORVANE_STT_API_KEY)" +
         builtInEngineSetUp() +
         ". The environment variables ORVANE_STT_ENGINE, ORVANE_WHISPER_MODEL_DIR, ORVANE_STT_PROGRAM, "
         "ORVANE_STT_BASE_URL and ORVANE_STT_API_KEY do the same. Then choose Reload beside the speech engine, or "
         "the model again, to load it.";
}

BackendApp::Active BackendApp::active() const {
  std::lock_guard<std::mutex> guard(activeLock_);
  return active_;
}

void BackendApp::activate(Active now) {
  std::lock_guard<std::mutex> guard(activeLock_);
  active_ = std::move(now);
}

// Reads the configuration again, so a changed file takes effect with the next model choice.
// A choice made while a model downloads replaces that download.
void BackendApp::loadEngine(const std::string& model) {
  stopDownload();
  settingsPath_ = settingsPath(env_);
  SettingsResult loaded = loadSettings(settingsPath_, env_);
  if (!loaded.problems.empty()) {
    std::string text;
    for (const auto& problem : loaded.problems) text += (text.empty() ? "" : "\n") + problem;
    warn("Backend configuration problem", text);
  }

  terms_ = std::shared_ptr<const TerminologyTable>(std::shared_ptr<void>(), &shippedTerminology());
  if (!loaded.settings.termsFile.empty()) {
    auto table = loadTerminologyFile(loaded.settings.termsFile);
    if (auto* t = std::get_if<TerminologyTable>(&table)) terms_ = std::make_shared<const TerminologyTable>(std::move(*t));
    else warn("Terminology table not loaded", std::get<std::string>(table) + ". The built-in table is used instead.");
  }

  diarization_ = loaded.settings.diarization;
  std::shared_ptr<const Engine> engine = makeEngine(loaded.settings);
  if (engine && whisperFetches(loaded.settings.whisper)) {
    if (auto request = engine->download(model)) return startDownload(engine, model, std::move(*request), loaded.settings);
  }
  finishLoading(std::move(engine), model);
}

void BackendApp::finishLoading(std::shared_ptr<const Engine> engine, const std::string& model) {
  // The page names what transcribes and offers model sizes only when they matter.
  out_.send(engine ? msg::engine(engine->nameFor(model), engine->usesModelSizes()) : msg::engine("", false));
  // The size is named only where it means something.
  const bool sized = engine && engine->usesModelSizes();
  out_.send(msg::status(sized ? "Loading model " + model + "…" : std::string("Loading model…"), "orange"));
  out_.send(msg::indeterminate(true));
  const std::string problem = engine ? engine->prepare(model) : std::string();
  activate({engine, model});
  // Always reported loaded, so the page never waits: recording works without an engine.
  out_.send(msg::plain("model_loaded"));
  out_.send(msg::indeterminate(false));
  if (!engine) {
    out_.send(msg::status("Ready — transcription is not configured", "green"));
    warn(kNotConfigured, "Recordings are saved, but not transcribed. " + howToConfigure());
  } else if (!problem.empty()) {
    out_.send(msg::dialog("error", "Speech-to-text engine not ready",
                          problem + " Recordings are still saved; fix the configuration in " + settingsPath_.string() +
                              " and choose Reload beside the speech engine, or the model again."));
  } else {
    out_.send(msg::status("Model loaded — Ready", "green"));
    // Said once a process: the user needs to know what transcribes, not to be told at every model choice.
    if (std::string notice = engine->notice(); !notice.empty() && notice != noticeShown_) {
      out_.send(msg::dialog("info", "Speech-to-text engine", notice));
      noticeShown_ = notice;
    }
  }
}

void BackendApp::startDownload(std::shared_ptr<const Engine> engine, const std::string& model,
                               models::ModelRequest request, Settings settings) {
  const std::string label = "Downloading Whisper model " + model;
  out_.send(msg::status(label + "…", "orange"));
  cancelLoad_ = false;
  loader_ = std::thread([this, engine = std::move(engine), model, request = std::move(request), label,
                         settings = std::move(settings)] {
    models::DownloadProgressText bars(label);
    auto folder = models::fetchModel(
        request, [&](std::uint64_t done, std::uint64_t total) {
          if (auto line = bars.line(done, total)) out_.log(*line + "\r");
        },
        &cancelLoad_);
    out_.log("\n");
    if (cancelLoad_) return;  // replaced by a newer choice
    if (folder) return finishLoading(engine, model);
    const Active previous = active();
    const bool sphinxThere = pocketSphinxModelProblem(settings.pocketsphinx.modelDir).empty();
    PocketSphinxSettings fallback = settings.pocketsphinx;
    // Whisper by default, offline at first start: no fault, PocketSphinx transcribes meanwhile.
    if (!settings.engineNamed && sphinxThere && !(previous.engine && previous.engine->usesModelSizes())) {
      fallback.insteadOfWhisper = "Whisper is not used, as its model " + model + " could not be downloaded: " +
                                  clause(folder.error()) + ". " + whisperModelAdvice(settings.whisper.modelDir) +
                                  " Or name a model hub this computer can reach in \"whisper\": {\"hub_url\": …, "
                                  "\"hub_repo\": …} or ORVANE_WHISPER_HUB_URL and ORVANE_WHISPER_HUB_REPO, then choose "
                                  "Reload beside the speech engine.";
      auto sphinx = std::make_shared<PocketSphinxEngine>(fallback);
      if (std::exchange(fallbackShown_, true)) noticeShown_ = sphinx->notice();  // said once a process
      return finishLoading(std::move(sphinx), model);
    }
    out_.send(msg::progressError());
    const bool sphinx = !previous.engine && sphinxThere;
    const std::string kept = previous.engine ? " " + previous.engine->nameFor(previous.model) + " stays in use."
                             : sphinx        ? " PocketSphinx transcribes instead."
                                             : " Recordings are still saved.";
    out_.send(msg::dialog("error", "Whisper model download error",
                          "The Whisper model " + model + " could not be downloaded: " + folder.error() + kept));
    if (previous.engine) {
      if (previous.engine->usesModelSizes()) out_.send(msg::modelSelection(previous.model));
      out_.send(msg::status("Ready", "green"));
    } else if (sphinx) {
      finishLoading(std::make_shared<PocketSphinxEngine>(fallback), model);
    } else {
      finishLoading(nullptr, model);
    }
  });
}

void BackendApp::stopDownload() {
  if (!loader_.joinable()) return;
  cancelLoad_ = true;
  loader_.join();
}

void BackendApp::checkDevices() {
  std::string text, error;
  if (!capture_) error = "this system has no audio capture";
  const bool ok = capture_ && capture_->describeDevices(source_, text, error);
  const bool wasOk = captureOk_;
  captureOk_ = ok || (capture_ && capture_->recording());
  if (ok) {
    if (!wasOk) out_.send(msg::recordButton(true));
    out_.send(msg::audioSourceInfo(text));
    return;
  }
  if (!captureOk_) out_.send(msg::recordButton(false));
  const std::string remedy = capture_ ? capture_->remedy() : std::string();
  out_.send(msg::dialog("error", kCaptureUnavailable,
                        "Nothing can be recorded: " + clause(error) + "." + (remedy.empty() ? "" : " " + remedy)));
}

void BackendApp::setAudioSource(AudioSource source) {
  source_ = source;
  std::string text, error;
  if (capture_ && capture_->describeDevices(source_, text, error)) {
    if (capture_->recording()) text += " (from the next recording)";
  } else {
    text = sourceLabel(source_) + ": audio capture unavailable (" + (capture_ ? error : "no audio capture") + ")";
  }
  out_.send(msg::audioSourceInfo(text));
}

void BackendApp::setLanguage(const Request& r) {
  language_ = r.code;
  const bool recording = capture_ && capture_->recording();
  out_.send(msg::status("Language: " + (r.name.empty() ? r.code : r.name), recording ? "red" : "green"));
}

void BackendApp::toggleRecording() {
  if (capture_ && capture_->recording()) stopRecording(true);
  else startRecording();
}

void BackendApp::startRecording() {
  constexpr std::string_view kTitle = "Recording could not start";
  if (!capture_) return out_.send(msg::dialog("error", kTitle, "This system has no audio capture."));
  if (recordingsRoot_.empty())
    return out_.send(msg::dialog("error", kTitle, "There is no folder for recordings: " + recordingsRootError_));
  const auto now = std::chrono::system_clock::now();
  FolderOrError made = makeRecordingFolder(recordingsRoot_, now);
  if (!made.error.empty()) return out_.send(msg::dialog("error", kTitle, made.error));
  std::string error;
  // The engine, when it can, transcribes as the audio comes; the files are written as always.
  auto recording = std::make_shared<std::atomic<bool>>(true);
  const Active transcribing = active();
  // Levels of both tracks only when both are recorded: one input is its speaker throughout.
  auto levels = source_ == AudioSource::SystemAndMic ? std::make_shared<LiveLevels>() : nullptr;
  speakers_ = speakersFor(source_, levels, diarizationModelProblem(diarization_).empty());
  recordingSource_ = source_;
  live_ = startLiveTranscription(
      transcribing.engine, transcribing.model, language_,
      [this, recording] {
        if (*recording) out_.send(msg::status(kFellBehindStatus, "orange"));
      },
      made.folder,
      [this, terms = terms_, language = language_](const TimedText& segment) {
        out_.send(msg::transcriptionSegment(segment.startSeconds, segment.endSeconds, speakerName(segment.speaker),
                                            segment.text, medicalVersion(*terms, language, segment.text)));
      },
      speakers_);
  MixedSamplesFn onMixed;
  if (live_ || levels)
    onMixed = [live = live_.get(), levels = levels.get()](const MixedBlock& block) {
      if (levels) levels->add(block.mic, block.system);
      if (live) live->feed(block.mixed);
    };
  if (!capture_->start(source_, made.folder, error, std::move(onMixed))) {
    live_.reset();
    std::error_code ec;
    fs::remove(made.folder, ec);  // only when still empty
    return out_.send(msg::dialog("error", kTitle, error));
  }
  recordingFolder_ = made.folder;
  captureOk_ = true;
  liveRecording_ = std::move(recording);
  out_.send(msg::recordingStarted(sourceName(source_), capture_->nativeCapture(), capture_->engineName()));
  out_.send(msg::status("Recording…", "red"));
  if (live_ && live_->keepingUp()) out_.send(msg::status(kLiveStatus, "red"));
}

void BackendApp::stopRecording(bool transcribe) {
  RecordingFiles files;
  std::string error;
  const bool stopped = capture_->stop(files, error);
  std::shared_ptr<LiveTranscription> live = std::move(live_);  // fed no more
  if (liveRecording_) *std::exchange(liveRecording_, nullptr) = false;
  out_.send(msg::plain("recording_stopped"));
  std::error_code ec;
  const bool haveAudio = !files.mixed.empty() && fs::exists(files.mixed, ec);
  if (!stopped) {
    out_.send(msg::dialog("error", "Recording incomplete",
                          clause(error) + ". What was recorded is kept in " + recordingFolder_.string() + "."));
  }
  if (!haveAudio) {
    out_.send(msg::status("Ready", "green"));
    return;
  }
  out_.send(msg::recordingFiles(files));
  if (!transcribe) return;
  const Active now = active();
  if (!now.engine) {
    warn(kNotConfigured, "The recording is kept at " + files.mixed.string() + ". " + howToConfigure());
    out_.send(msg::status("Ready", "green"));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back({files, now.model, language_, now.engine, terms_, std::move(live), speakers_, recordingSource_, diarization_});
  }
  wake_.notify_one();
}

void BackendApp::finish() {
  stopDownload();
  if (capture_ && capture_->recording()) stopRecording(false);
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void BackendApp::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    runJob(job);
  }
}

void BackendApp::runJob(Job& job) {
  out_.send(msg::status("Transcribing…", "orange"));
  int shown = -1;
  auto showBar = [&](int percent, const char* end) {
    if (percent == shown) return;
    shown = percent;
    out_.log(progressBar(percent) + end);
  };
  showBar(0, "\r");
  std::future<RoomVoices> voices = startRoomVoices(job);
  const ProgressFn progress = [&](int percent) {
    if (percent >= 0 && percent < 100) showBar(percent, "\r");
    std::lock_guard<std::mutex> guard(lock_);
    return !stopping_;
  };
  // Begun while recording: only what it has not decoded yet is left, and the bars count that.
  TextOrError result = job.live ? job.live->finish(job.files.mixed, progress)
                                : job.engine->transcribe(job.files.mixed, job.model, job.language, progress);
  job.live.reset();
  const RoomVoices room = voices.get();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;  // abandoned; the recording stays on disk
  }
  if (!room.off.empty() && !std::exchange(roomNoteShown_, true)) {
    out_.send(msg::dialog("info", kRoomVoices,
                          "Speaker labels in the room are off: " + clause(room.off) + ". " + roomVoicesAdvice()));
  }
  if (!room.failed.empty()) {
    out_.send(msg::dialog("warning", kRoomVoices,
                          "Speaker labels in the room are off for this recording: " + clause(room.failed) +
                              ". It is transcribed without them. " + roomVoicesAdvice()));
  }
  if (!result.ok() && result.partial) {
    // Part of the recording could not be transcribed: the rest's text still reaches the panes.
    showBar(100, "\n");
    sendTranscript(job, result, room);
    out_.send(msg::dialog("error", "Transcription incomplete",
                          clause(result.error) + ". The rest of the text is shown; the recording is kept at " +
                              job.files.mixed.string() + "."));
    out_.send(msg::status("Ready", "green"));
    return;
  }
  if (!result.ok()) {
    out_.log("\n");
    out_.send(msg::progressError());
    out_.send(msg::dialog("error", "Transcription failed",
                          result.error + " The recording is kept at " + job.files.mixed.string() + "."));
    out_.send(msg::status("Ready", "green"));
    return;
  }
  showBar(100, "\n");
  // Only this recording's texts: the page's panes are the one whole text, and the user edits
  // them. Nothing of a transcript is kept here once it is sent.
  sendTranscript(job, result, room);
  if (result.text.find_first_not_of(" \t\r\n") == std::string::npos) {
    warn("Nothing recognised", "No speech was recognised in the recording; it is kept at " + job.files.mixed.string() + ".");
  }
  out_.send(msg::status("Ready", "green"));
}

std::future<RoomVoices> BackendApp::startRoomVoices(const Job& job) {
  return std::async(std::launch::async, [source = job.source, files = job.files, settings = job.diarization] {
    return findRoomVoices(source, files, settings, backendModelCheck());
  });
}

// One line per turn, prefixed, when both sides spoke; as a dictation reads otherwise.
void BackendApp::sendTranscript(const Job& job, const TextOrError& result, const RoomVoices& voices) {
  auto segments = transcribedSegments(result, job.files.durationSeconds, job.speakers, [&](const std::string& text) {
    return medicalVersion(*job.terms, job.language, text);
  });
  // One voice in the room is the clinician's, as a dictation always was.
  if (voices.inTheRoom) labelRoomVoices(segments, voices.turns, Speaker::Clinician);
  const TurnTexts texts = formatTurns(segments);
  out_.send(msg::transcriptionDone(texts.original, texts.medical, segmentsJson(segments)));
}

}  // namespace orvane::backend

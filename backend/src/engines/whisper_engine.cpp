#include "engines/whisper_engine.h"

#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/wav_reader.h"
#include "engines/segmenter.h"
#include "engines/whisper_download.h"
#include "engines/sherpa_recognizer.h"

namespace orvane::backend {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kPiece = kRate;  // samples read from the file at a time
constexpr int kLongestSegment = 28;    // the recogniser takes at most 30 seconds

// The files' names, sizes and modification times: a model changed on disk is checked again.
std::string stampOf(const WhisperModelFiles& files) {
  std::string stamp;
  for (const auto& path : {files.encoder, files.decoder, files.tokens}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    stamp += path.string() + "|" + std::to_string(size) + "|" + std::to_string(time) + "\n";
  }
  return stamp;
}

struct KeptRecognizer {
  std::string stamp;
  bool english;
  std::shared_ptr<const SherpaRecognizer> recognizer;
};

// This process's loaded recognisers and checked models, by stamp: one English-only and one
// multilingual model at most (English recordings and others), so choosing another size replaces
// the model of its kind instead of keeping two in memory.
struct Loaded {
  std::mutex lock;
  std::vector<KeptRecognizer> recognizers;
  std::map<std::string, std::string> refused;  // what the check said of a model that did not load
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

}  // namespace

int checkWhisperModel(const WhisperModelFiles& files) {
  std::string error;
  return SherpaRecognizer::load(files, 1, error) ? 0 : 1;
}

WhisperEngine::WhisperEngine(WhisperSettings settings, ModelCheck check)
    : settings_(std::move(settings)), check_(std::move(check)) {
  settings_.segments.maxSeconds = std::min(settings_.segments.maxSeconds, kLongestSegment);
}
WhisperEngine::~WhisperEngine() = default;

std::string WhisperEngine::description() const { return "Whisper with the models in " + settings_.modelDir.string(); }
std::string WhisperEngine::name() const { return "Whisper"; }
std::string WhisperEngine::nameFor(const std::string& modelSize) const { return "Whisper (" + modelSize + ")"; }

WhisperModelOrError WhisperEngine::locate(const std::string& modelSize, const std::string& language) const {
  WhisperModelOrError found = findWhisperModel(settings_.modelDir, modelSize, language);
  if (found.ok() || settings_.modelDirNamed) return found;
  std::vector<std::string> names{whisperDownloadName(modelSize, language)};
  if (names.front() != modelSize) names.push_back(modelSize);  // a multilingual copy serves English too
  for (const std::string& name : names) {
    if (auto copy = models::modelOnDisk(whisperModelRequest(settings_, name))) {
      if (WhisperModelOrError there = findWhisperModel(*copy, modelSize, language); there.ok()) return there;
    }
  }
  return found;
}

std::optional<models::ModelRequest> WhisperEngine::download(const std::string& modelSize) const {
  if (settings_.modelDirNamed || locate(modelSize, "en").ok()) return std::nullopt;
  return whisperModelRequest(settings_, whisperDownloadName(modelSize, "en"));
}

std::shared_ptr<const SherpaRecognizer> WhisperEngine::recognizer(const WhisperModelFiles& files,
                                                                  std::string& error) const {
  const std::string stamp = stampOf(files);
  Loaded& all = loaded();
  // Held while loading: two engines never load the same model at once.
  std::lock_guard<std::mutex> guard(all.lock);
  for (const KeptRecognizer& kept : all.recognizers)
    if (kept.stamp == stamp) return kept.recognizer;
  if (auto it = all.refused.find(stamp); it != all.refused.end()) {
    error = it->second;
    return nullptr;
  }
  const CheckOutcome checked = checkInFreshProcess(
      check_, {kCheckWhisperModelFlag, files.encoder.string(), files.decoder.string(), files.tokens.string()},
      "The Whisper model " + files.name + " in " + files.encoder.parent_path().string());
  if (!checked.problem.empty()) {
    if (checked.lasting) all.refused[stamp] = checked.problem;
    error = checked.problem;
    return nullptr;
  }
  // Released before the new one loads (a transcription still using it keeps it until it ends).
  std::erase_if(all.recognizers, [&](const KeptRecognizer& kept) { return kept.english == files.english(); });
  std::shared_ptr<const SherpaRecognizer> recognizer = SherpaRecognizer::load(files, settings_.threads, error);
  if (!recognizer) return nullptr;
  all.recognizers.push_back({stamp, files.english(), recognizer});
  return recognizer;
}

std::string WhisperEngine::prepare(const std::string& modelSize) const {
  WhisperModelOrError model = locate(modelSize, "en");
  if (!model.ok()) {
    std::string have;
    for (const auto& size : whisperSizesIn(settings_.modelDir, "en")) have += (have.empty() ? "" : ", ") + size;
    return model.error + (have.empty() ? " " + whisperModelAdvice(settings_.modelDir)
                                       : " Choose a size that has one (" + have + "), or add one: " +
                                             whisperModelAdvice(settings_.modelDir));
  }
  std::string error;
  return recognizer(model.files, error) ? std::string() : error;
}

TextOrError WhisperEngine::transcribe(const std::filesystem::path& wav, const std::string& modelSize,
                                      const std::string& language, const ProgressFn& progress) const {
  WhisperModelOrError model = locate(modelSize, language);
  if (!model.ok()) return {{}, model.error + " " + whisperModelAdvice(settings_.modelDir)};
  std::string error;
  auto loaded = recognizer(model.files, error);
  if (!loaded) return {{}, error};
  WavReader reader;
  if (!reader.open(wav, kRate, error)) return {{}, error};
  // Cut where the recording pauses, each piece short enough for the recogniser.
  Segmenter segmenter(SegmentRules::forMaxSeconds(settings_.segments.maxSeconds > 0 ? settings_.segments.maxSeconds
                                                                                   : kLongestSegment));
  std::vector<std::int16_t> pending, piece;
  std::uint64_t pendingFrom = 0;
  TextOrError all;
  auto decodeUpTo = [&](std::uint64_t at) {
    const std::size_t count = static_cast<std::size_t>(at - pendingFrom);
    std::string text = loaded->decode(std::span<const std::int16_t>(pending.data(), count), language);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
    pendingFrom = at;
    if (!text.empty()) all.text += (all.text.empty() ? "" : " ") + text;
  };
  const std::uint64_t total = std::max<std::uint64_t>(reader.totalSamples(), 1);
  for (;;) {
    if (!reader.read(kPiece, piece, error)) return {all.text, error, !all.text.empty()};
    if (piece.empty()) break;
    pending.insert(pending.end(), piece.begin(), piece.end());
    for (std::uint64_t cut : segmenter.take(piece)) {
      decodeUpTo(cut);
      if (progress && !progress(static_cast<int>(pendingFrom * 100 / total))) return {all.text, "Transcription abandoned.", true};
    }
  }
  if (!pending.empty()) decodeUpTo(pendingFrom + pending.size());
  return all;
}

}  // namespace orvane::backend

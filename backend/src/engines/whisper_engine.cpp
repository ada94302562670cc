#include "engines/whisper_engine.h"

#include <utility>
#include <vector>

#include "audio/wav_reader.h"
#include "engines/segmenter.h"
#include "engines/sherpa_recognizer.h"

namespace orvane::backend {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kPiece = kRate;  // samples read from the file at a time

}  // namespace

WhisperEngine::WhisperEngine(WhisperSettings settings) : settings_(std::move(settings)) {}
WhisperEngine::~WhisperEngine() = default;

std::string WhisperEngine::description() const { return "Whisper with the models in " + settings_.modelDir.string(); }
std::string WhisperEngine::name() const { return "Whisper"; }
std::string WhisperEngine::nameFor(const std::string& modelSize) const { return "Whisper (" + modelSize + ")"; }

WhisperModelOrError WhisperEngine::locate(const std::string& modelSize, const std::string& language) const {
  return findWhisperModel(settings_.modelDir, modelSize, language);
}

std::shared_ptr<const SherpaRecognizer> WhisperEngine::recognizer(const WhisperModelFiles& files,
                                                                  std::string& error) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto& slot = loaded_[files.encoder];
  if (!slot) slot = SherpaRecognizer::load(files, settings_.threads, error);
  if (!slot) loaded_.erase(files.encoder);
  return loaded_.count(files.encoder) ? loaded_[files.encoder] : nullptr;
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
  Segmenter segmenter(SegmentRules::forMaxSeconds(settings_.segments.maxSeconds > 0 ? settings_.segments.maxSeconds : 28));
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

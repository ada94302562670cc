#include "engines/segmented_transcription.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/wav_reader.h"
#include "capture/wav_writer.h"
#include "engines/live_backlog.h"
#include "engines/segmenter.h"
#include "platform/temp_folder.h"

namespace orvane::backend {
namespace fs = std::filesystem;

std::string clockTime(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60));
  return text;
}

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kPiece = 16000;  // samples read from the file at a time after Stop

struct Segment {
  std::size_t index = 0;
  std::uint64_t from = 0, to = 0;  // in samples from the recording's start
  fs::path file;
  std::string writeError;
};

// A segment with the engine: its length and the engine's progress on it.
struct InFlight {
  std::uint64_t samples = 0;
  int percent = 0;
};

struct SegmentText {
  std::uint64_t from = 0, to = 0;
  std::vector<TimedText> parts;  // the texts, a part per speaker
  std::string error;             // why (the rest of) the segment has no text
};

// A segment file that cannot be removed stays in the recording's folder.
void removeQuietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

bool writeSegmentFile(const fs::path& file, std::span<const std::int16_t> samples, std::string& error) {
  WavWriter writer(kRate, ~std::uint64_t{0});
  if (writer.open(file, error) && writer.append(samples, error) && writer.close(error)) return true;
  if (error.empty()) error = "the segment could not be written";
  return false;
}

// One thread cuts the audio into segment files as it comes (and after Stop, the rest from the
// recording's file); `atOnce` threads hand them to the engine. Audio waits in a queue of bounded
// length and segments on disk up to the backlog: beyond that the capture's audio is no longer
// taken, and the rest is cut from the file after Stop from the exact sample reached.
class SegmentedLive final : public LiveTranscription {
 public:
  SegmentedLive(std::shared_ptr<const Engine> engine, const SegmentSettings& settings, std::string modelSize,
                std::string language, FellBehindFn fellBehind, fs::path folder, std::unique_ptr<ScratchFolder> scratch,
                SegmentDoneFn segmentDone, SpeakersFn speakers)
      : engine_(std::move(engine)), rules_(SegmentRules::forMaxSeconds(settings.maxSeconds)),
        modelSize_(std::move(modelSize)), language_(std::move(language)),
        backlogSamples_(static_cast<std::uint64_t>(std::max(settings.backlogSeconds, 1)) * kRate),
        atOnce_(std::clamp(settings.atOnce, 1, 2)), fellBehind_(std::move(fellBehind)),
        segmentDone_(std::move(segmentDone)), speakers_(std::move(speakers)), folder_(std::move(folder)),
        scratch_(std::move(scratch)), inFlight_(atOnce_) {
    cutter_ = std::thread([this] { cut(); });
    for (std::size_t i = 0; i < atOnce_; ++i) transcribers_.emplace_back([this, i] { transcribe(inFlight_[i]); });
  }

  ~SegmentedLive() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      abandoned_ = true;
    }
    wake_.notify_all();
    joinAll();
    // Segments never transcribed, abandoned with the recording.
    for (const Segment& segment : jobs_) {
      std::error_code ec;
      fs::remove(segment.file, ec);
    }
  }

  void feed(std::span<const std::int16_t> samples) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (finishing_ || backlog_.behind()) return;
      backlog_.take(samples);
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
      doneAtStop_ = doneSamples_;
      progress_ = &progress;
    }
    wake_.notify_all();
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(lock_);
        const auto over = [&] { return abandoned_ || (cuttingDone_ && finished_ == submitted_); };
        if (wake_.wait_for(guard, std::chrono::milliseconds(200), over)) break;
      }
      tell(false);  // no news, but the caller may want to stop
    }
    joinAll();
    if (abandoned_) return {{}, "The transcription was stopped."};
    return joined();
  }

 private:
  // Tells the caller of finish how far it is: what was left at Stop, the segments with the engine
  // counted by the engine's own progress. Called from whichever thread has news, one at a time.
  void tell(bool news) {
    int percent = -1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!progress_ || !*progress_) return;
      if (news && total_ > doneAtStop_) {
        double done = static_cast<double>(doneSamples_ - doneAtStop_);
        for (const InFlight& segment : inFlight_) done += static_cast<double>(segment.samples) * segment.percent / 100;
        percent = std::min(100, static_cast<int>(done * 100 / static_cast<double>(total_ - doneAtStop_)));
      }
    }
    std::lock_guard<std::mutex> telling(tellLock_);
    if (percent <= told_) percent = -1;
    else told_ = percent;
    if (!(*progress_)(percent)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        abandoned_ = true;
      }
      wake_.notify_all();
    }
  }

  void joinAll() {
    if (cutter_.joinable()) cutter_.join();
    for (auto& t : transcribers_)
      if (t.joinable()) t.join();
  }

  // Cuts the audio given so far: each completed segment is written and queued for the engine.
  void add(std::span<const std::int16_t> samples) {
    const std::vector<std::uint64_t> cuts = segmenter_.take(samples);
    current_.insert(current_.end(), samples.begin(), samples.end());
    for (std::uint64_t at : cuts) submit(at);
  }

  // The samples from the last cut to `at` become a segment.
  void submit(std::uint64_t at) {
    Segment segment;
    segment.from = currentFrom_;
    segment.to = at;
    const auto length = static_cast<std::ptrdiff_t>(at - currentFrom_);
    {
      std::lock_guard<std::mutex> guard(lock_);
      segment.index = submitted_;
    }
    char name[40];
    std::snprintf(name, sizeof name, "segment-%06lu.wav", static_cast<unsigned long>(segment.index));
    segment.file = folder_ / name;
    writeSegmentFile(segment.file, std::span<const std::int16_t>(current_).first(static_cast<std::size_t>(length)),
                     segment.writeError);
    current_.erase(current_.begin(), current_.begin() + length);
    currentFrom_ = at;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++submitted_;
      pendingSamples_ += segment.to - segment.from;
      jobs_.push_back(std::move(segment));
      if (!finishing_ && pendingSamples_ > backlogSamples_) backlog_.fallBehind();
    }
    wake_.notify_all();
  }

  void cut() {
    std::uint64_t taken = 0;  // samples of the capture's taken in, in order: the file's first ones
    std::vector<std::int16_t> batch;
    for (bool live = true; live;) {
      FellBehindFn fellBehind;
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [&] { return abandoned_ || finishing_ || backlog_.behind() || backlog_.size() > 0; });
        if (abandoned_) return;
        backlog_.moveTo(batch, backlog_.size());
        live = !finishing_ && !backlog_.behind();
        if (backlog_.behind() && !finishing_) fellBehind = std::exchange(fellBehind_, {});
      }
      // Told outside the lock: the capture's feed never waits for it.
      if (fellBehind) fellBehind();
      add(batch);
      taken += batch.size();
    }
    fs::path wav;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [&] { return abandoned_ || finishing_; });
      if (abandoned_) return;
      wav = wav_;
    }
    std::string error;
    WavReader reader;
    if (reader.open(wav, kRate, error) && reader.skip(taken, error)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        total_ = reader.totalSamples();
      }
      tell(true);
      std::vector<std::int16_t> samples;
      for (;;) {
        {
          // Written only a little ahead of the engine: the rest of a long recording stays in its file.
          std::unique_lock<std::mutex> guard(lock_);
          wake_.wait(guard, [&] { return abandoned_ || jobs_.size() < atOnce_; });
          if (abandoned_) return;
        }
        if (!reader.read(kPiece, samples, error) || samples.empty()) break;
        add(samples);
      }
      if (error.empty() && segmenter_.position() > currentFrom_) submit(segmenter_.position());
    }
    std::lock_guard<std::mutex> guard(lock_);
    fileError_ = error;
    cuttingDone_ = true;
    wake_.notify_all();
  }

  // The segment's parts, one per speaker (attribute_speakers.h): a segment in which the speaker
  // changes is cut at each change and every part transcribed on its own, so each text has one
  // speaker and no text is transcribed twice.
  std::vector<SpeakerSegment> speakersOf(const Segment& segment) const {
    const TimeSpan span{static_cast<double>(segment.from) / kRate, static_cast<double>(segment.to) / kRate};
    std::vector<SpeakerSegment> parts = speakers_ ? speakers_(span) : std::vector<SpeakerSegment>{};
    if (parts.empty()) parts.push_back({span.startSeconds, span.endSeconds, Speaker::Unknown, 0});
    return parts;
  }

  // The part files of a segment cut in several, written beside it; empty with `error` set when
  // the segment cannot be read back or a part not written.
  std::vector<fs::path> partFiles(const Segment& segment, const std::vector<SpeakerSegment>& parts, std::string& error) {
    std::vector<std::int16_t> samples;
    WavReader reader;
    if (!reader.open(segment.file, kRate, error) || !reader.read(segment.to - segment.from, samples, error)) return {};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto at = [&](double seconds) {
        const auto sample = static_cast<std::uint64_t>(std::llround(seconds * kRate));
        return std::min<std::size_t>(samples.size(), sample > segment.from ? sample - segment.from : 0);
      };
      const std::size_t from = at(parts[i].startSeconds), to = i + 1 == parts.size() ? samples.size() : at(parts[i].endSeconds);
      fs::path file = segment.file;
      file.replace_extension("." + std::to_string(i + 1) + ".wav");
      files.push_back(file);
      if (!writeSegmentFile(file, std::span<const std::int16_t>(samples).subspan(from, to - from), error)) {
        for (const fs::path& written : files) removeQuietly(written);
        return {};
      }
    }
    return files;
  }

  void transcribe(InFlight& inFlight) {
    for (;;) {
      Segment segment;
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [&] { return abandoned_ || !jobs_.empty() || cuttingDone_; });
        if (abandoned_ || jobs_.empty()) return;
        segment = std::move(jobs_.front());
        jobs_.pop_front();
        inFlight = {segment.to - segment.from, 0};
      }
      wake_.notify_all();
      SegmentText done{segment.from, segment.to, {}, segment.writeError};
      const std::vector<SpeakerSegment> parts = speakersOf(segment);
      // A stretch in which nobody speaks is not sent: Whisper makes up words for silence.
      std::vector<fs::path> files;
      if (!(parts.size() == 1 && parts.front().silent)) files.push_back(segment.file);
      if (parts.size() > 1 && done.error.empty()) files = partFiles(segment, parts, done.error);
      double partsBefore = 0;  // of the segment, in the parts already transcribed
      const double length = std::max(parts.back().endSeconds - parts.front().startSeconds, 1e-9);
      for (std::size_t i = 0; i < files.size() && done.error.empty() && !abandoned_; ++i) {
        const SpeakerSegment& part = parts[i];
        const double share = (part.endSeconds - part.startSeconds) / length;
        const ProgressFn goOn = [this, &inFlight, partsBefore, share](int percent) {
          if (percent >= 0) {
            {
              std::lock_guard<std::mutex> guard(lock_);
              inFlight.percent = std::min(100, static_cast<int>((partsBefore + share * std::min(percent, 100) / 100) * 100));
            }
            tell(true);
          }
          return !abandoned_.load();
        };
        TextOrError result;
        // A failure is tried once more: a service's passing error, a program's bad moment.
        for (int attempt = 0; attempt < 2 && !abandoned_; ++attempt) {
          result = engine_->transcribe(files[i], modelSize_, language_, goOn);
          if (result.ok()) break;
        }
        partsBefore += share;
        if (!result.ok()) {
          done.error = result.error;
          break;
        }
        if (result.text.empty()) continue;
        TimedText text{part.startSeconds, part.endSeconds, part.speaker, std::move(result.text)};
        if (segmentDone_) segmentDone_(text);
        done.parts.push_back(std::move(text));
      }
      for (const fs::path& file : files) removeQuietly(file);
      removeQuietly(segment.file);
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (texts_.size() <= segment.index) texts_.resize(segment.index + 1);
        texts_[segment.index] = std::move(done);
        inFlight = {};
        pendingSamples_ -= segment.to - segment.from;
        doneSamples_ += segment.to - segment.from;
        ++finished_;
      }
      wake_.notify_all();
      tell(true);
    }
  }

  // The segments' texts in order; a segment that failed twice is named in the error, the
  // others' text kept.
  TextOrError joined() {
    if (!fileError_.empty()) return {{}, fileError_};
    TextOrError all;
    std::string firstFailure;
    bool anyText = false;
    for (const SegmentText& segment : texts_) {
      for (const TimedText& part : segment.parts) {
        if (!all.text.empty()) all.text += ' ';
        all.text += part.text;
        all.segments.push_back(part);
      }
      if (segment.error.empty()) {
        anyText = true;
        continue;
      }
      if (firstFailure.empty()) firstFailure = segment.error;
      if (!all.error.empty()) all.error += ' ';
      all.error += "The part from " + clockTime(segment.from / kRate) + " to " +
                   clockTime((segment.to + kRate - 1) / kRate) + " could not be transcribed: " + segment.error;
    }
    // Nothing transcribed at all: the engine's own error, as for a whole file.
    if (!anyText && !firstFailure.empty()) return {{}, firstFailure};
    all.partial = !all.error.empty();
    return all;
  }

  std::shared_ptr<const Engine> engine_;
  SegmentRules rules_;
  std::string modelSize_, language_;
  std::uint64_t backlogSamples_;  // audio and segments may wait up to this
  std::size_t atOnce_;
  FellBehindFn fellBehind_;
  const SegmentDoneFn segmentDone_;
  const SpeakersFn speakers_;
  fs::path folder_;  // where the segment files go
  std::unique_ptr<ScratchFolder> scratch_;  // the private folder made for them, if any

  // The cutter's own.
  Segmenter segmenter_{rules_};
  std::vector<std::int16_t> current_;  // the samples since the last cut, at most a segment's length
  std::uint64_t currentFrom_ = 0;

  mutable std::mutex lock_;  // guards what follows
  std::condition_variable wake_;
  LiveBacklog backlog_{backlogSamples_};
  bool finishing_ = false, cuttingDone_ = false;
  std::atomic<bool> abandoned_{false};  // also read by the engine's progress, without the lock
  fs::path wav_;
  const ProgressFn* progress_ = nullptr;  // finish's, while it waits
  std::deque<Segment> jobs_;
  std::size_t submitted_ = 0, finished_ = 0;
  std::uint64_t pendingSamples_ = 0, doneSamples_ = 0, doneAtStop_ = 0, total_ = 0;
  std::vector<SegmentText> texts_;  // texts only: the audio is in the files
  std::vector<InFlight> inFlight_;  // each transcriber's segment
  std::string fileError_;

  std::mutex tellLock_;  // one progress call at a time
  int told_ = -1;

  std::thread cutter_;
  std::vector<std::thread> transcribers_;
};

}  // namespace

std::unique_ptr<LiveTranscription> startSegmentedTranscription(std::shared_ptr<const Engine> engine,
                                                               const SegmentSettings& settings,
                                                               const std::string& modelSize,
                                                               const std::string& language, FellBehindFn fellBehind,
                                                               const fs::path& folder, SegmentDoneFn segmentDone,
                                                               SpeakersFn speakers) {
  if (!engine || settings.maxSeconds <= 0) return nullptr;
  std::unique_ptr<ScratchFolder> scratch;
  if (folder.empty()) {
    scratch = std::make_unique<ScratchFolder>("orvane-segments");
    if (scratch->path().empty()) return nullptr;
  }
  const fs::path into = scratch ? scratch->path() : folder;
  return std::make_unique<SegmentedLive>(std::move(engine), settings, modelSize, language, std::move(fellBehind), into,
                                         std::move(scratch), std::move(segmentDone), std::move(speakers));
}

}  // namespace orvane::backend

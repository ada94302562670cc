#include "session/call_transcript.h"

namespace orvane::backend {

SpeakersFn speakersFor(AudioSource source, std::shared_ptr<const LiveLevels> levels, bool voicesAtStop) {
  if (source == AudioSource::SystemAndMic && levels)
    return [levels = std::move(levels)](TimeSpan stretch) { return levels->attribute(stretch); };
  const Speaker speaker = source == AudioSource::System                       ? Speaker::Patient
                          : source == AudioSource::Microphone && !voicesAtStop ? Speaker::Clinician
                                                              : Speaker::Unknown;
  return [speaker](TimeSpan stretch) {
    return std::vector<SpeakerSegment>{{stretch.startSeconds, stretch.endSeconds, speaker, 0}};
  };
}

std::vector<TranscribedSegment> transcribedSegments(const TextOrError& result, double durationSeconds,
                                                    const SpeakersFn& speakers,
                                                    const std::function<std::string(const std::string&)>& medical) {
  std::vector<TimedText> texts = result.segments;
  if (texts.empty() && !result.text.empty()) {
    const auto parts = speakers ? speakers({0, durationSeconds}) : std::vector<SpeakerSegment>{};
    texts.push_back({0, durationSeconds, parts.size() == 1 ? parts.front().speaker : Speaker::Unknown, result.text});
  }
  std::vector<TranscribedSegment> segments;
  segments.reserve(texts.size());
  for (const TimedText& text : texts)
    segments.push_back({text.startSeconds, text.endSeconds, text.speaker, text.text, medical(text.text)});
  return segments;
}

}  // namespace orvane::backend

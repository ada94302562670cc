#include "speakers/turns.h"

#include <algorithm>
#include <cmath>

namespace orvane::backend {
namespace {

std::string prefixOf(Speaker speaker) {
  switch (speaker) {
    case Speaker::Clinician: return "Clinician: ";
    case Speaker::Patient: return "Patient: ";
    case Speaker::Speaker1: return "Speaker 1: ";
    case Speaker::Speaker2: return "Speaker 2: ";
    case Speaker::Unknown: break;
  }
  return "";
}

void append(std::string& text, const std::string& part, char separator) {
  if (part.empty()) return;
  if (!text.empty()) text += separator;
  text += part;
}

double milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

TurnTexts formatTurns(std::span<const TranscribedSegment> segments) {
  const auto spoke = [&](Speaker who) {
    return std::any_of(segments.begin(), segments.end(), [&](const TranscribedSegment& s) {
      return s.speaker == who && !(s.original.empty() && s.medical.empty());
    });
  };
  const bool byTurns = (spoke(Speaker::Clinician) && spoke(Speaker::Patient)) ||
                       (spoke(Speaker::Speaker1) && spoke(Speaker::Speaker2));
  TurnTexts texts;
  TurnTexts line;
  Speaker lineSpeaker = Speaker::Unknown;
  const auto endLine = [&] {
    if (!line.original.empty()) append(texts.original, prefixOf(lineSpeaker) + line.original, '\n');
    if (!line.medical.empty()) append(texts.medical, prefixOf(lineSpeaker) + line.medical, '\n');
    line = {};
  };
  for (const TranscribedSegment& segment : segments) {
    if (segment.original.empty() && segment.medical.empty()) continue;
    if (!byTurns) {
      append(texts.original, segment.original, ' ');
      append(texts.medical, segment.medical, ' ');
      continue;
    }
    if (segment.speaker != lineSpeaker) endLine();
    lineSpeaker = segment.speaker;
    append(line.original, segment.original, ' ');
    append(line.medical, segment.medical, ' ');
  }
  endLine();
  return texts;
}

nlohmann::json segmentsJson(std::span<const TranscribedSegment> segments) {
  auto array = nlohmann::json::array();
  for (const TranscribedSegment& segment : segments)
    array.push_back({{"start_seconds", milliseconds(segment.startSeconds)},
                     {"end_seconds", milliseconds(segment.endSeconds)},
                     {"speaker", std::string(speakerName(segment.speaker))},
                     {"original", segment.original},
                     {"medical", segment.medical}});
  return array;
}

}  // namespace orvane::backend

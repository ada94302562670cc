#include "speakers/attribute_speakers.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "speakers/frame_levels.h"

namespace orvane::backend {
namespace {

// A stretch of one voice within a segment: its first and last frame and its frames of that voice.
struct Run {
  Speaker speaker;
  std::size_t first, last;
  std::size_t support = 0;
};

Speaker voiceOf(FrameTalk talk) {
  if (talk == FrameTalk::Clinician) return Speaker::Clinician;
  if (talk == FrameTalk::Patient) return Speaker::Patient;
  return Speaker::Unknown;
}

void absorb(Run& into, const Run& other) {
  into.first = std::min(into.first, other.first);
  into.last = std::max(into.last, other.last);
  if (other.speaker == into.speaker) into.support += other.support;
}

// Runs shorter than a turn go into a neighbour, the shortest first (the earliest of equals), until
// every run is a turn. A list and an ordered set keep it O(n log n) for a segment of any length.
void mergeShortRuns(std::vector<Run>& runs, std::size_t minFrames) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t n = runs.size();
  std::vector<std::size_t> prev(n), next(n);
  std::vector<bool> alive(n, true);
  std::set<std::pair<std::size_t, std::size_t>> bySupport;  // (support, index): index order is time order
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = i > 0 ? i - 1 : kNone;
    next[i] = i + 1 < n ? i + 1 : kNone;
    bySupport.insert({runs[i].support, i});
  }
  std::size_t count = n;
  const auto grow = [&](std::size_t into, std::size_t from) {
    bySupport.erase({runs[into].support, into});
    bySupport.erase({runs[from].support, from});
    absorb(runs[into], runs[from]);
    bySupport.insert({runs[into].support, into});
    if (prev[from] != kNone) next[prev[from]] = next[from];
    if (next[from] != kNone) prev[next[from]] = prev[from];
    alive[from] = false;
    --count;
  };
  while (count > 1) {
    const auto [support, i] = *bySupport.begin();
    if (support >= minFrames) break;
    const std::size_t left = prev[i], right = next[i];
    if (left != kNone && right != kNone && runs[left].speaker == runs[right].speaker) {
      grow(left, i);
      grow(left, right);
      continue;
    }
    grow(left == kNone ? right : right == kNone ? left : (runs[left].support >= runs[right].support ? left : right), i);
  }
  std::vector<Run> kept;
  for (std::size_t i = 0; i < n; ++i)
    if (alive[i]) kept.push_back(runs[i]);
  runs = std::move(kept);
}

std::vector<Run> runsOf(std::span<const FrameTalk> talk, std::size_t from, std::size_t to) {
  std::vector<Run> runs;
  for (std::size_t f = from; f < to; ++f) {
    const Speaker speaker = voiceOf(talk[f]);
    if (speaker == Speaker::Unknown) continue;
    if (runs.empty() || runs.back().speaker != speaker) runs.push_back({speaker, f, f});
    runs.back().last = f;
    ++runs.back().support;
  }
  return runs;
}

// A part's speaker, judged on all its frames: Unknown when the other voice, or both at once,
// weigh too much in it.
Speaker judged(Speaker speaker, std::span<const FrameTalk> frames, const TurnRules& rules) {
  std::size_t own = 0, other = 0, both = 0;
  for (FrameTalk f : frames) {
    if (f == FrameTalk::Both) ++both;
    else if (voiceOf(f) == speaker) ++own;
    else if (voiceOf(f) != Speaker::Unknown) ++other;
  }
  if (own == 0) return Speaker::Unknown;
  const double share = static_cast<double>(own) / static_cast<double>(own + other);
  return share >= rules.minShare && both <= own ? speaker : Speaker::Unknown;
}

void attributeOne(std::span<const FrameTalk> talk, const TimeSpan& segment, std::size_t source, const TurnRules& rules,
                  std::vector<SpeakerSegment>& out) {
  const auto frameAt = [&](double seconds) -> std::size_t {
    if (!std::isfinite(seconds)) return 0;
    return static_cast<std::size_t>(std::clamp(std::round(seconds / kFrameSeconds), 0.0, static_cast<double>(talk.size())));
  };
  const std::size_t from = frameAt(segment.startSeconds), to = std::max(from, frameAt(segment.endSeconds));
  auto runs = runsOf(talk, from, to);
  mergeShortRuns(runs, static_cast<std::size_t>(std::lround(rules.minTurnSeconds / kFrameSeconds)));
  if (runs.empty()) {
    out.push_back({segment.startSeconds, segment.endSeconds, Speaker::Unknown, source, true});
    return;
  }
  // A change falls midway between one voice's last frame and the next's first: in the pause, or
  // in the middle of both talking at once.
  std::vector<std::size_t> cuts{from};
  for (std::size_t k = 1; k < runs.size(); ++k) cuts.push_back((runs[k - 1].last + 1 + runs[k].first) / 2);
  cuts.push_back(to);
  const std::size_t firstPart = out.size();
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const double start = k == 0 ? segment.startSeconds
                                : std::clamp(static_cast<double>(cuts[k]) * kFrameSeconds, segment.startSeconds, segment.endSeconds);
    const Speaker speaker = judged(runs[k].speaker, talk.subspan(cuts[k], cuts[k + 1] - cuts[k]), rules);
    if (out.size() > firstPart && out.back().speaker == speaker) continue;  // two unclear parts in a row are one
    if (out.size() > firstPart) out.back().endSeconds = start;
    out.push_back({start, segment.endSeconds, speaker, source});
  }
}

}  // namespace

std::vector<SpeakerSegment> attributeTalk(std::span<const FrameTalk> talk, std::span<const TimeSpan> segments,
                                          const TurnRules& rules) {
  std::vector<SpeakerSegment> out;
  for (std::size_t i = 0; i < segments.size(); ++i) attributeOne(talk, segments[i], i, rules, out);
  return out;
}

std::vector<SpeakerSegment> attributeLevels(std::span<const double> micDb, std::span<const double> systemDb,
                                            std::span<const TimeSpan> segments, const TurnRules& rules) {
  return attributeTalk(frameTalk(micDb, systemDb, rules.voice, rules.echo), segments, rules);
}

std::vector<SpeakerSegment> attributeSpeakers(std::span<const float> mic, std::span<const float> system,
                                              std::span<const TimeSpan> segments, const TurnRules& rules) {
  return attributeLevels(frameLevelsDb(mic), frameLevelsDb(system), segments, rules);
}

std::vector<SpeakerSegment> attributeSpeakers(std::span<const std::int16_t> mic, std::span<const std::int16_t> system,
                                              std::span<const TimeSpan> segments, const TurnRules& rules) {
  return attributeLevels(frameLevelsDb(mic), frameLevelsDb(system), segments, rules);
}

}  // namespace orvane::backend

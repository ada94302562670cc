#pragma once
// The two tracks' frame levels while a call is recorded, taken from the capture's blocks on the
// mix's own timeline: who spoke in a segment is known as soon as it is cut, with no file read
// while the capture writes it, and an input that fell behind (silence in the mix) cannot shift
// one track against the other. 50 levels a second of each stay in memory.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "speakers/attribute_speakers.h"

namespace orvane::backend {

class LiveLevels {
 public:
  // A stretch of both tracks, sample for sample (an empty one is silence), on the capture's thread.
  void add(std::span<const std::int16_t> mic, std::span<const std::int16_t> system);
  // attributeLevels on the levels so far, from any thread; a stretch is silent only once a voice
  // was heard somewhere in the call.
  std::vector<SpeakerSegment> attribute(TimeSpan segment, const TurnRules& rules = {}) const;

 private:
  struct Track {
    std::vector<double> levelsDb;
    std::vector<std::int16_t> partial;  // the samples of a frame not yet whole
    void add(std::span<const std::int16_t> samples, std::size_t count);
  };
  mutable std::mutex lock_;
  Track mic_, system_;
};

}  // namespace orvane::backend

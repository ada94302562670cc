#pragma once
// Where to cut a recording into segments that an engine transcribes one by one: at a pause, and
// never longer than a set length. Works on 16 kHz mono samples as they come, keeping only a few
// numbers, so it can run along a recording of any length.
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::backend {

struct SegmentRules {
  std::uint64_t maxSamples = 30 * 16000;  // no segment is longer
  std::uint64_t minSamples = 15 * 16000;  // a pause ends a segment only once it is this long
  std::uint64_t pauseSamples = 16000 * 3 / 10;  // this much quiet is a pause
  double quietLevel = 300;  // a 20 ms frame whose RMS is at most this is quiet (about -40 dBFS)

  static SegmentRules forMaxSeconds(int seconds);
};

class Segmenter {
 public:
  static constexpr std::uint64_t kFrame = 320;  // 20 ms

  explicit Segmenter(SegmentRules rules) : rules_(rules) {}

  // Takes the next samples; returns where segments end that these samples decided, as sample
  // positions from the start, in order. A cut falls inside a pause, or, when a segment reaches
  // its longest without one, in its quietest moment after the shortest length.
  std::vector<std::uint64_t> take(std::span<const std::int16_t> samples);

  std::uint64_t position() const { return position_; }
  std::uint64_t lastCut() const { return lastCut_; }

 private:
  void endFrame(std::vector<std::uint64_t>& cuts);
  void cut(std::uint64_t at);

  SegmentRules rules_;
  std::uint64_t position_ = 0, lastCut_ = 0;
  double frameEnergy_ = 0;      // sum of squares of the frame so far
  std::uint64_t frameFill_ = 0;
  std::uint64_t quietSince_ = 0;  // where the current run of quiet frames began
  bool inQuiet_ = false;
  double quietestEnergy_ = -1;  // the quietest frame's mean square past the shortest length
  std::uint64_t quietestAt_ = 0;  // its middle
};

}  // namespace orvane::backend

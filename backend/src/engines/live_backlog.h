#pragma once
// The capture's audio on its way to a live transcription's worker. The capture only appends a
// copy, never waiting for the worker; once more than the limit waits, the audio is dropped for
// good and the worker leaves the rest for after Stop, reading it from the recording's file. Not
// locked itself: its owner's lock guards it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::backend {

class LiveBacklog {
 public:
  explicit LiveBacklog(std::uint64_t limitSamples) : limit_(limitSamples) {}

  // False when the audio is not taken: it would pass the limit, or an earlier stretch did.
  bool take(std::span<const std::int16_t> samples) {
    if (behind_) return false;
    if (waiting_.size() + samples.size() > limit_) {
      fallBehind();
      return false;
    }
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
    return true;
  }

  // No more audio is taken; what waits is dropped (the file has it).
  void fallBehind() {
    behind_ = true;
    std::vector<std::int16_t>().swap(waiting_);
  }

  bool behind() const { return behind_; }
  std::size_t size() const { return waiting_.size(); }

  // The first `count` samples waiting, moved into `out`.
  void moveTo(std::vector<std::int16_t>& out, std::size_t count) {
    const auto end = waiting_.begin() + static_cast<std::ptrdiff_t>(count);
    out.assign(waiting_.begin(), end);
    waiting_.erase(waiting_.begin(), end);
  }

 private:
  std::uint64_t limit_;
  std::vector<std::int16_t> waiting_;
  bool behind_ = false;
};

}  // namespace orvane::backend

#pragma once
// The `backend-install-progress` events: when one is due and what it says.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/event_sink.h"

namespace orvane {

inline constexpr const char* kInstallProgressEvent = "backend-install-progress";

// Tests hand in their own clock to decide which events are due without waiting.
using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }

// At most one event per 200 ms in each phase; the forced events bypass it.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(ProgressClock now = steadyNow) : now_(std::move(now)), last_(now_()) {}
  void restart() { last_ = now_(); }
  bool due() const { return now_() - last_ >= std::chrono::milliseconds(200); }

 private:
  ProgressClock now_;
  std::chrono::steady_clock::time_point last_;
};

// Adds without wrapping: a counter stuck at the maximum is still a true "at least".
std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

// While the body arrives: 0..85 % of a known length, else indeterminate.
EventPayload downloadingPayload(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// After the body's end: 85 %, with the byte count standing in for an unknown length.
EventPayload downloadedPayload(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// After file entry `current` (1-based) of `total`: 85..100 %.
EventPayload extractingPayload(std::size_t current, std::size_t total);
EventPayload completePayload();

}  // namespace orvane

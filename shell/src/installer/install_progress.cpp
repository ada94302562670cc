/*
 * Builds the event payloads for the install's phases on one percentage scale: downloading fills 0
 * to 85, extracting the remaining 15, and completion reports 100. The functions keep no state, so
 * the caller supplies the running counts.
 */
#include "installer/install_progress.h"

#include <algorithm>
#include <limits>

namespace orvane {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Comparing with the room left above a avoids forming a sum that has already wrapped.
  return b > max - a ? max : a + b;
}

EventPayload downloadingPayload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  EventPayload p;
  p["phase"] = "downloading";
  p["downloaded"] = downloaded;
  p["total"] = total ? EventPayload(*total) : EventPayload(nullptr);
  // A length of zero counts as unknown, which avoids dividing by zero. 50 of 200 bytes gives
  // 21.25.
  if (total && *total > 0) {
    const double done = static_cast<double>(std::min(downloaded, *total));
    p["percent"] = done / static_cast<double>(*total) * 85.0;
    p["indeterminate"] = false;
  } else {
    p["percent"] = 0.0;
    p["indeterminate"] = true;
  }
  return p;
}

EventPayload downloadedPayload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  EventPayload p;
  p["phase"] = "downloading";
  p["downloaded"] = downloaded;
  p["total"] = total.value_or(downloaded);
  p["percent"] = 85.0;
  p["indeterminate"] = false;
  return p;
}

EventPayload extractingPayload(std::size_t current, std::size_t total) {
  EventPayload p;
  p["phase"] = "extracting";
  // total must not be zero. Entry 1 of 4 gives 88.75.
  p["percent"] = 85.0 + 15.0 * static_cast<double>(current) / static_cast<double>(total);
  p["current"] = current;
  p["total"] = total;
  return p;
}

EventPayload completePayload() {
  EventPayload p;
  p["phase"] = "complete";
  p["percent"] = 100.0;
  return p;
}

}  // namespace orvane

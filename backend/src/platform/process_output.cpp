/*
 * Sorts a child's output into the outcome as chunks arrive, and turns a false from the line
 * callback into a stop flag that is not cleared again.
 */
#include "platform/process_output.h"

#include <algorithm>

namespace orvane::backend {
namespace {

constexpr std::size_t kMaxOut = 64u << 20;
constexpr std::size_t kErrTail = 8u << 10;

}  // namespace

void ProcessOutput::addOut(std::string_view chunk) {
  std::string& out = outcome_.out;
  if (out.size() < kMaxOut) out.append(chunk.data(), std::min(chunk.size(), kMaxOut - out.size()));
}

void ProcessOutput::addErr(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\n' || c == '\r') {
      // Empty lines are skipped, so "\r\n" gives one call, and an empty view stays the mark of
      // idle().
      if (!errLine_.empty() && !stop_ && onErrorLine_ && !onErrorLine_(errLine_)) stop_ = outcome_.cancelled = true;
      errLine_.clear();
    } else if (errLine_.size() < 4096) {
      // Past 4096 bytes the rest of a line is dropped.
      errLine_ += c;
    }
  }
  std::string& tail = outcome_.errTail;
  tail.append(chunk);
  if (tail.size() > kErrTail) tail.erase(0, tail.size() - kErrTail);
}

void ProcessOutput::idle() {
  if (!stop_ && onErrorLine_ && !onErrorLine_({})) stop_ = outcome_.cancelled = true;
}

void ProcessOutput::finish() {
  if (!errLine_.empty() && onErrorLine_ && !stop_) onErrorLine_(errLine_);
  errLine_.clear();
}

}  // namespace orvane::backend

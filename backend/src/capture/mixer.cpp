#include "capture/mixer.h"

#include <algorithm>

namespace orvane::backend {

std::int16_t mixSample(std::int16_t a, std::int16_t b) {
  return static_cast<std::int16_t>(std::clamp(int{a} + int{b}, -32768, 32767));
}

void mixSaturating(std::span<const std::int16_t> a, std::span<const std::int16_t> b, std::span<std::int16_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = mixSample(a[i], b[i]);
}

std::span<const std::int16_t> LiveMixer::push(int input, std::span<const std::int16_t> samples) {
  out_.clear();
  share_[0].clear();
  share_[1].clear();
  const std::size_t awaited = lead_ != input ? pending_.size() : 0;
  if (owed_[input] > 0 && samples.size() > awaited) {
    // These samples would put the input ahead: the oldest of them belong to the stretch that
    // already went out with silence in their place.
    const std::size_t late = std::min(owed_[input], samples.size() - awaited);
    samples = samples.subspan(late);
    owed_[input] -= late;
  }
  if (!pending_.empty() && lead_ != input) {
    const std::size_t n = std::min(pending_.size(), samples.size());
    out_.resize(n);
    mixSaturating(std::span<const std::int16_t>(pending_).first(n), samples.first(n), out_);
    share_[lead_].assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    share_[input].assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    samples = samples.subspan(n);
  }
  if (!samples.empty()) {
    lead_ = input;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
  }
  if (pending_.size() > maxLag_) {
    // The other input is too far behind: its share of this stretch is silence.
    const auto over = static_cast<std::ptrdiff_t>(pending_.size() - maxLag_);
    out_.insert(out_.end(), pending_.begin(), pending_.begin() + over);
    share_[lead_].insert(share_[lead_].end(), pending_.begin(), pending_.begin() + over);
    share_[1 - lead_].resize(share_[1 - lead_].size() + static_cast<std::size_t>(over), 0);
    owed_[1 - lead_] += static_cast<std::size_t>(over);
    pending_.erase(pending_.begin(), pending_.begin() + over);
  }
  return out_;
}

std::span<const std::int16_t> LiveMixer::flush() {
  out_.swap(pending_);
  pending_.clear();
  share_[lead_] = out_;
  share_[1 - lead_].assign(out_.size(), 0);
  owed_[0] = owed_[1] = 0;
  return out_;
}

}  // namespace orvane::backend

#include "models/download_progress.h"

#include "protocol/progress_bar.h"

namespace orvane::backend::models {

std::optional<std::string> DownloadProgressText::line(std::uint64_t done, std::uint64_t total) {
  const int percent = total == 0 || done >= total ? 100 : static_cast<int>(static_cast<long double>(done) * 100 / total);
  if (percent <= last_) return std::nullopt;
  last_ = percent;
  return progressBar(percent, label_);
}

}  // namespace orvane::backend::models

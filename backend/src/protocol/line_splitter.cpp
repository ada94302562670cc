#include "protocol/line_splitter.h"

namespace orvane::backend {

void LineSplitter::feed(std::string_view bytes, const LineFn& onLine) {
  while (!bytes.empty()) {
    std::size_t eol = bytes.find('\n');
    std::string_view part = bytes.substr(0, eol);
    if (kept_.size() < maxKept_) kept_.append(part.substr(0, maxKept_ - kept_.size()));
    length_ += part.size();
    if (eol == std::string_view::npos) return;
    emit(onLine);
    bytes.remove_prefix(eol + 1);
  }
}

void LineSplitter::finish(const LineFn& onLine) {
  if (length_ > 0) emit(onLine);
}

void LineSplitter::emit(const LineFn& onLine) {
  std::string_view line = kept_;
  std::size_t length = length_;
  if (length == line.size() && !line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
    --length;
  }
  onLine(line, length);
  kept_.clear();
  length_ = 0;
}

}  // namespace orvane::backend

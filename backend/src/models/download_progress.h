#pragma once
// A model download's progress as the lines the backend writes on standard error, where the shell
// reads the whole percentage right before "%|": "Downloading whisper-base:  42%|########  |".
// Pure: bytes in, lines out.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::backend::models {

class DownloadProgressText {
 public:
  explicit DownloadProgressText(std::string label) : label_(std::move(label)) {}
  // The line for this much done, only when its whole percentage is above the last line's: at
  // most one line per percent.
  std::optional<std::string> line(std::uint64_t done, std::uint64_t total);

 private:
  std::string label_;
  int last_ = -1;
};

}  // namespace orvane::backend::models

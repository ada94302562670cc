#include "protocol/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace orvane::backend {

std::string progressBar(int percent, std::string_view label) {
  percent = std::clamp(percent, 0, 100);
  constexpr int kWidth = 20;
  const int filled = percent * kWidth / 100;
  char number[8];
  std::snprintf(number, sizeof number, "%3d", percent);
  return std::string(label) + ": " + std::string(number) + "%|" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "|";
}

}  // namespace orvane::backend

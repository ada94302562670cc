#include "backend/percent_scan.h"

#include <cstdint>

namespace orvane {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The run's value when it is a percentage, else nothing.
std::optional<int> percentOf(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;  // leading zeros still fit
  digits.remove_prefix(i);
  if (digits.size() > 10) return std::nullopt;  // more than 32 bits
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > UINT32_MAX || value > 100) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<int> lastPercentIn(std::string_view window) {
  // Scanning from the right finds the last candidate without looking at the rest of the window.
  for (std::size_t bar = window.size(); bar >= 2; --bar) {
    if (window[bar - 1] != '|' || window[bar - 2] != '%') continue;
    const std::size_t mark = bar - 2;  // where "%|" starts
    std::size_t start = mark;
    while (start > 0 && isDigit(window[start - 1])) --start;
    if (auto value = percentOf(window.substr(start, mark - start))) return value;
  }
  return std::nullopt;
}

}  // namespace orvane

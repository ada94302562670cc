#include "backend/percent_scan.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct Case {
  const char* window;
  std::optional<int> expected;
};

TEST(PercentScan, TakesTheLastValidCounterBeforePercentBar) {
  const Case cases[] = {
      {"Transcribing:  45%|####5     | 45/100 [00:10<00:12]\r", 45},
      {"100%|##########|", 100},
      {"101%|##########|", std::nullopt},
      {"%|", std::nullopt},
      {"x %|", std::nullopt},
      {" 7%|#  | \r  8%|## |", 8},
      {" 8%|## | 101%|", 8},           // the later run is skipped, the earlier one stands
      {" 9%| 4294967296%|", 9},         // does not fit 32 bits
      {"4294967295%|", std::nullopt},   // fits, but is above 100
      {"00000000000042%|", 42},         // leading zeros still fit
      {"45%", std::nullopt},
      {"45 %|", std::nullopt},
      {"0%|", 0},
      {"12%|%|", 12},
      {"", std::nullopt},
      {"\xE2\x96\x88 55%|\xE2\x96\x88\xE2\x96\x88", 55},
  };
  for (const auto& c : cases) EXPECT_EQ(lastPercentIn(c.window), c.expected) << c.window;
}

TEST(PercentScan, DigitsReachBackOnlyToTheWindowStart) {
  const std::string text = "1234%|";
  // The window is what the caller cuts; digits before it are not seen.
  EXPECT_EQ(lastPercentIn(std::string_view(text).substr(2)), 34);
}

}  // namespace
}  // namespace orvane

/*
 * Checks the parts an install's progress reports are built from: the payloads for each phase, byte
 * counts that stop at the maximum, and the throttle that spaces events out. The reason phrases for
 * HTTP status codes are checked here as well.
 */
#include "installer/install_progress.h"

#include <gtest/gtest.h>

#include <limits>

#include "installer/http_reason.h"

namespace orvane {
namespace {

TEST(InstallProgress, PayloadsKeepTheirKeyOrderAndPrintPercentagesAsFloats) {
  struct Case {
    EventPayload payload;
    const char* text;
  };
  // Percentages are 85 * downloaded / total, then 85 + 15 * current / total: 1 of 4 entries gives
  // 88.75. A total of 0 counts as unknown while downloading, but a finished download reports 85
  // even for 0 bytes.
  const Case cases[] = {
      {downloadingPayload(0, std::nullopt),
       R"({"phase":"downloading","downloaded":0,"total":null,"percent":0.0,"indeterminate":true})"},
      {downloadingPayload(500, 1000),
       R"({"phase":"downloading","downloaded":500,"total":1000,"percent":42.5,"indeterminate":false})"},
      {downloadingPayload(1000, 1000),
       R"({"phase":"downloading","downloaded":1000,"total":1000,"percent":85.0,"indeterminate":false})"},
      // more than announced never goes past 85
      {downloadingPayload(2000, 1000),
       R"({"phase":"downloading","downloaded":2000,"total":1000,"percent":85.0,"indeterminate":false})"},
      {downloadingPayload(0, 0),
       R"({"phase":"downloading","downloaded":0,"total":0,"percent":0.0,"indeterminate":true})"},
      {downloadedPayload(777, std::nullopt),
       R"({"phase":"downloading","downloaded":777,"total":777,"percent":85.0,"indeterminate":false})"},
      {downloadedPayload(0, 0),
       R"({"phase":"downloading","downloaded":0,"total":0,"percent":85.0,"indeterminate":false})"},
      {extractingPayload(1, 4), R"({"phase":"extracting","percent":88.75,"current":1,"total":4})"},
      {extractingPayload(4, 4), R"({"phase":"extracting","percent":100.0,"current":4,"total":4})"},
      {completePayload(), R"({"phase":"complete","percent":100.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.dump(), c.text);
}

TEST(InstallProgress, CountsSaturateAtTheMaximum) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturatingAdd(1, 2), 3u);
  EXPECT_EQ(saturatingAdd(max - 1, 1), max);
  // Plain unsigned addition would wrap round to 3 here.
  EXPECT_EQ(saturatingAdd(max - 1, 5), max);
  EXPECT_EQ(saturatingAdd(max, max), max);
}

TEST(InstallProgress, ThrottleLetsOneEventThroughPer200Milliseconds) {
  // The throttle reads this variable through the lambda, so the test moves time by hand and never
  // sleeps.
  auto now = std::chrono::steady_clock::time_point{};
  ProgressThrottle throttle([&] { return now; });
  // Creating the throttle starts the first interval, so nothing is due at once; the limit is
  // inclusive, at exactly 200 ms.
  EXPECT_FALSE(throttle.due());
  now += std::chrono::milliseconds(199);
  EXPECT_FALSE(throttle.due());
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(throttle.due());
  throttle.restart();
  EXPECT_FALSE(throttle.due());
}

TEST(HttpReason, StandardPhrases) {
  EXPECT_EQ(httpReasonPhrase(404), "Not Found");
  EXPECT_EQ(httpReasonPhrase(403), "Forbidden");
  EXPECT_EQ(httpReasonPhrase(500), "Internal Server Error");
  EXPECT_EQ(httpReasonPhrase(503), "Service Unavailable");
  // A code without a standard phrase gives an empty text.
  EXPECT_EQ(httpReasonPhrase(599), "");
}

}  // namespace
}  // namespace orvane

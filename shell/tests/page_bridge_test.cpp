// The page bridge's hand-over of events to the UI thread: order, holding back a sender off the UI
// thread while the page is far behind, and closing.
#include "bridge/page_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "test_support.h"

namespace orvane {
namespace {

constexpr std::size_t kEventText = 64 * 1024;

EventPayload numbered(int n) { return {{"n", n}, {"text", std::string(kEventText, 'e')}}; }

// Events that fit in the bridge before a sender has to wait, whatever their exact accounting.
int eventsBeyondTheLimit() { return static_cast<int>(PageBridge::kOutboxBytes / kEventText) + 16; }

TEST(PageBridge, ASenderOffTheUiThreadWaitsWhileThePageIsFarBehindAndEveryEventArrivesInOrder) {
  testing::ensureQtApp();
  AppState state;
  PageBridge bridge(state, [] { return true; });
  std::vector<int> received;
  QObject receiver;
  QObject::connect(&bridge, &PageBridge::shellEvent, &receiver, [&](const QString&, const QString& json) {
    received.push_back(nlohmann::json::parse(json.toStdString()).at("n").get<int>());
  });

  const int total = 2 * eventsBeyondTheLimit();
  std::atomic<int> sent{0};
  auto sender = std::async(std::launch::async, [&] {
    for (int n = 0; n < total; ++n, ++sent) bridge.send("flood", numbered(n));
  });
  // The UI thread is busy elsewhere: the sender stops at the limit instead of piling up events.
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_LE(sent.load(), eventsBeyondTheLimit());

  ASSERT_TRUE(testing::waitFor([&] { return static_cast<int>(received.size()) == total; }));
  sender.wait();
  std::vector<int> expected(total);
  for (int n = 0; n < total; ++n) expected[n] = n;
  EXPECT_EQ(received, expected);
}

TEST(PageBridge, ClosingLetsAWaitingSenderGoAndDropsWhatIsSentAfterwards) {
  testing::ensureQtApp();
  AppState state;
  PageBridge bridge(state, [] { return true; });
  int received = 0;
  QObject receiver;
  QObject::connect(&bridge, &PageBridge::shellEvent, &receiver, [&] { ++received; });

  auto sender = std::async(std::launch::async, [&] {
    for (int n = 0; n < 2 * eventsBeyondTheLimit(); ++n) bridge.send("flood", numbered(n));
  });
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // held back
  bridge.close();
  EXPECT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  bridge.send("late", numbered(0));
  testing::waitFor([] { return false; }, std::chrono::milliseconds(200));  // let queued work run, if any
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace orvane

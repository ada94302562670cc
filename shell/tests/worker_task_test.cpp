// Long commands off the UI thread: calls that share the running one, calls that wait their turn,
// and calls that are refused.
#include "bridge/worker_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using nlohmann::json;
using namespace orvane;

namespace {

// A work item that holds its worker until released, so a test can call while it runs.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  WorkerTask::Work work(json answer) {
    return [f = opened, answer](const std::function<bool()>&) -> Result<json> {
      f.wait();
      return answer;
    };
  }
};

struct Answers {
  std::mutex lock;
  std::vector<std::string> got;  // in the order they came: "<label>=<answer or error>"
  WorkerTask::Done keep(std::string label) {
    return [this, label](Result<json> r) {
      std::lock_guard<std::mutex> g(lock);
      got.push_back(label + "=" + (r.ok() ? r.value().dump() : "refused: " + r.error()));
    };
  }
  std::vector<std::string> waitFor(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (got.size() >= n) return got;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> g(lock);
    return got;
  }
};

}  // namespace

TEST(WorkerTask, WhileOneCallRunsOthersShareItWaitTheirTurnOrAreRefused) {
  struct Case {
    WorkerTask::WhenBusy whenBusy;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {WorkerTask::WhenBusy::Queue, {"first=1", "same=1", "other=2", "other-again=2"}},
      {WorkerTask::WhenBusy::Refuse, {"other=refused: busy", "other-again=refused: busy", "first=1", "same=1"}},
  };
  for (const Case& c : cases) {
    Answers answers;
    Gate gate;
    {
      WorkerTask task("busy", c.whenBusy);
      task.start("a", gate.work(1), answers.keep("first"));
      task.start("a", gate.work(99), answers.keep("same"));        // same arguments: same work
      task.start("b", gate.work(2), answers.keep("other"));        // other arguments
      task.start("b", gate.work(98), answers.keep("other-again"));
      gate.open.set_value();
      EXPECT_EQ(answers.waitFor(4), c.expected);
    }
  }
}

TEST(WorkerTask, WaitingCallsAreNotBegunOnceTheOwnerGoes) {
  Answers answers;
  Gate gate;
  std::promise<void> waitingRan;
  auto task = std::make_unique<WorkerTask>("busy", WorkerTask::WhenBusy::Queue);
  task->start("a", gate.work(1), answers.keep("first"));
  task->start("b", [&](const std::function<bool()>&) -> Result<json> { waitingRan.set_value(); return 2; },
              answers.keep("waiting"));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open.set_value();
  });
  task.reset();  // cancels and joins the running call; the waiting one never starts
  release.join();
  EXPECT_EQ(answers.waitFor(1), std::vector<std::string>{"first=1"});
  EXPECT_EQ(waitingRan.get_future().wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

#include "bridge/worker_task.h"

namespace orvane {

WorkerTask::~WorkerTask() {
  cancelled_ = true;
  // start() runs on the owner's thread too, so no new worker can appear while this waits; the
  // worker takes the lock to hand out its outcome, so the wait must not hold it.
  if (worker_.joinable()) worker_.join();
}

void WorkerTask::start(const std::string& key, Work work, Done done) {
  std::unique_lock<std::mutex> guard(lock_);
  if (running_) {
    if (key == key_) {
      waiting_.push_back(std::move(done));
      return;
    }
    guard.unlock();
    done(Failure{busyText_});
    return;
  }
  // The previous worker has handed out its outcome; it only has to end.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  key_ = key;
  waiting_.push_back(std::move(done));
  worker_ = std::thread([this, work = std::move(work)] {
    const Result<nlohmann::json> outcome = work([this] { return cancelled_.load(); });
    std::vector<Done> waiting;
    {
      std::lock_guard<std::mutex> g(lock_);
      waiting.swap(waiting_);
      running_ = false;
    }
    for (auto& d : waiting) d(outcome);
  });
}

}  // namespace orvane

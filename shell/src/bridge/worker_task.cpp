#include "bridge/worker_task.h"

#include <algorithm>

namespace orvane {

WorkerTask::~WorkerTask() {
  cancelled_ = true;
  {
    // Calls that have not begun are not begun: the owner is going away.
    std::lock_guard<std::mutex> g(lock_);
    if (jobs_.size() > 1) jobs_.erase(jobs_.begin() + 1, jobs_.end());
  }
  // start() runs on the owner's thread too, so no new worker can appear while this waits; the
  // worker takes the lock to hand out its outcome, so the wait must not hold it.
  if (worker_.joinable()) worker_.join();
}

void WorkerTask::start(const std::string& key, Work work, Done done) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!jobs_.empty()) {
    auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.key == key; });
    if (same != jobs_.end()) {
      same->waiting.push_back(std::move(done));
      return;
    }
    if (whenBusy_ == WhenBusy::Refuse || jobs_.size() > kMaxWaiting) {
      guard.unlock();
      done(Failure{busyText_});
      return;
    }
    jobs_.push_back(Job{key, std::move(work), {}});
    jobs_.back().waiting.push_back(std::move(done));
    return;  // the running worker takes it next
  }
  // The previous worker has handed out its outcome; it only has to end.
  if (worker_.joinable()) worker_.join();
  jobs_.push_back(Job{key, std::move(work), {}});
  jobs_.back().waiting.push_back(std::move(done));
  worker_ = std::thread([this] { runJobs(); });
}

void WorkerTask::runJobs() {
  for (;;) {
    Work work;
    {
      std::lock_guard<std::mutex> g(lock_);
      work = std::move(jobs_.front().work);
    }
    const Result<nlohmann::json> outcome = work([this] { return cancelled_.load(); });
    std::vector<Done> waiting;
    bool more = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      waiting.swap(jobs_.front().waiting);
      jobs_.pop_front();
      more = !jobs_.empty();
    }
    for (auto& d : waiting) d(outcome);
    if (!more) return;
  }
}

}  // namespace orvane

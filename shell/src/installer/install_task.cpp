#include "installer/install_task.h"

namespace orvane {

InstallTask::~InstallTask() {
  cancelled_ = true;
  // start() runs on the owner's thread too, so no new worker can appear while this waits; the
  // worker takes the lock to hand out its outcome, so the wait must not hold it.
  if (worker_.joinable()) worker_.join();
}

void InstallTask::start(const std::string& bundle, Install install, Done done) {
  std::unique_lock<std::mutex> guard(lock_);
  if (running_) {
    if (bundle == bundle_) {
      waiting_.push_back(std::move(done));
      return;
    }
    guard.unlock();
    done(Failure{kInstallBusyMessage});
    return;
  }
  // The previous worker has handed out its outcome; it only has to end.
  if (worker_.joinable()) worker_.join();
  running_ = true;
  bundle_ = bundle;
  waiting_.push_back(std::move(done));
  worker_ = std::thread([this, install = std::move(install)] {
    const Result<nlohmann::json> outcome = install([this] { return cancelled_.load(); });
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

#pragma once
// Runs a long command (such as the installer) off the UI thread, one call at a time, and never longer than
// its owner: destroying the task cancels the running call and waits for its thread, so no worker
// outlives the window and the page bridge it reports to.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "result/result.h"

namespace orvane {

class WorkerTask {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;
  // Asked by the work as it goes: true once it should stop (its owner is going away).
  using Work = std::function<Result<nlohmann::json>(const std::function<bool()>& cancelled)>;
  // What a call with other arguments meets while one runs.
  enum class WhenBusy { Refuse, Queue };

  // The most calls that wait behind the running one; more are refused with `busyText`.
  static constexpr std::size_t kMaxWaiting = 16;

  // `busyText` refuses a call that cannot share the running one.
  explicit WorkerTask(std::string busyText, WhenBusy whenBusy = WhenBusy::Refuse)
      : busyText_(std::move(busyText)), whenBusy_(whenBusy) {}
  WorkerTask(const WorkerTask&) = delete;
  WorkerTask& operator=(const WorkerTask&) = delete;
  ~WorkerTask();

  // Starts `work` on a worker thread; `done` is called once, from that thread, with its result.
  // While one runs, a call with the same `key` (its arguments) as the running or a waiting call
  // shares its result instead of working again; a call with another key waits its turn (Queue)
  // or is refused at once (Refuse). Waiting calls are dropped unanswered by the destructor.
  void start(const std::string& key, Work work, Done done);

 private:
  struct Job {
    std::string key;
    Work work;
    std::vector<Done> waiting;
  };
  void runJobs();

  const std::string busyText_;
  const WhenBusy whenBusy_;
  std::mutex lock_;
  std::thread worker_;
  std::atomic<bool> cancelled_{false};
  std::deque<Job> jobs_;  // the front one runs; empty while no worker works
};

}  // namespace orvane

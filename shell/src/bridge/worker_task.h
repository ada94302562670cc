#pragma once
// Runs a long command (such as the installer) off the UI thread, one call at a time, and never longer than
// its owner: destroying the task cancels the running call and waits for its thread, so no worker
// outlives the window and the page bridge it reports to.
#include <atomic>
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

  // `busyText` refuses a call that cannot share the running one.
  explicit WorkerTask(std::string busyText) : busyText_(std::move(busyText)) {}
  WorkerTask(const WorkerTask&) = delete;
  WorkerTask& operator=(const WorkerTask&) = delete;
  ~WorkerTask();

  // Starts `work` on a worker thread; `done` is called once, from that thread, with its result.
  // While one runs, a call with the same `key` (its arguments) shares its result instead of
  // working again; a call with another key is refused at once.
  void start(const std::string& key, Work work, Done done);

 private:
  const std::string busyText_;
  std::mutex lock_;
  std::thread worker_;
  std::atomic<bool> cancelled_{false};
  bool running_ = false;
  std::string key_;
  std::vector<Done> waiting_;
};

}  // namespace orvane

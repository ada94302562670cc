#pragma once
// Runs ensure_backend_installed off the UI thread, one install at a time, and never longer than
// its owner: destroying the task cancels the running install and waits for its thread, so no
// worker outlives the window and the page bridge it reports to.
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "installer/backend_install.h"
#include "result/result.h"

namespace orvane {

inline constexpr const char* kInstallBusyMessage =
    "The speech backend is already being installed from another address. Try again when that install has finished.";

class InstallTask {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;
  using Install = std::function<Result<nlohmann::json>(const CancelCheck& cancelled)>;

  InstallTask() = default;
  InstallTask(const InstallTask&) = delete;
  InstallTask& operator=(const InstallTask&) = delete;
  ~InstallTask();

  // Starts `install` on a worker thread; `done` is called once, from that thread, with its
  // outcome. While one runs, a call with the same `bundle` (address and digest) shares its
  // outcome instead of downloading again; a call for another bundle is refused at once.
  void start(const std::string& bundle, Install install, Done done);

 private:
  std::mutex lock_;
  std::thread worker_;
  std::atomic<bool> cancelled_{false};
  bool running_ = false;
  std::string bundle_;
  std::vector<Done> waiting_;
};

}  // namespace orvane

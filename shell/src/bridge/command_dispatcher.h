#pragma once
// Runs the page's native commands: looks the name up in the command table, validates the
// arguments, then runs the entry's handler on the calling (UI) thread, or on a worker thread for
// an entry that runs off it.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/app_state.h"
#include "bridge/command_table.h"
#include "bridge/worker_task.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

class CommandDispatcher {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;

  CommandDispatcher(AppState& state, EventSink& events) : state_(state), events_(events) {}

  // `done` is called exactly once: before dispatch returns for a command on the UI thread, from a
  // worker thread for one that runs off it, later on the UI thread for one that answers later
  // (never once the dispatcher has stopped). Destroying the dispatcher cancels running work and
  // waits for its threads. A name outside the table and an argument of the wrong shape are
  // refused without running anything.
  void dispatch(const std::string& name, const nlohmann::json& args, Done done);

  // Cancels running work and waits for its threads; later commands that run off the UI thread
  // are refused. Call on the UI thread.
  void stop();

 private:
  AppState& state_;
  EventSink& events_;
  bool stopped_ = false;
  // Cleared on stop: a later answer then reaches nobody (read and written on the UI thread only).
  std::shared_ptr<bool> answering_ = std::make_shared<bool>(true);
  std::map<const CommandSpec*, std::unique_ptr<WorkerTask>> workers_;  // last member: cancelled and joined first
};

}  // namespace orvane

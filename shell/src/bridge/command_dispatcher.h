#pragma once
// Runs the page's native commands: looks the name up in the table, validates the arguments,
// then runs the command on the calling (UI) thread, or the installer on a worker thread.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/app_state.h"
#include "bridge/event_sink.h"
#include "result/result.h"
#include "installer/install_task.h"

namespace orvane {

class CommandDispatcher {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;

  CommandDispatcher(AppState& state, EventSink& events) : state_(state), events_(events) {}

  // `done` is called exactly once: before dispatch returns for a synchronous command, from a
  // worker thread for one that runs off the UI thread. Destroying the dispatcher cancels a
  // running install and waits for its thread. A name outside the table and an argument
  // of the wrong shape are refused without running anything.
  void dispatch(const std::string& name, const nlohmann::json& args, Done done);

 private:
  Result<nlohmann::json> runSynchronous(const std::string& name, const nlohmann::json& args);

  AppState& state_;
  EventSink& events_;
  InstallTask installs_;  // last member: destroyed (cancelled and joined) first
};

}  // namespace orvane

#pragma once
// start_backend, and the lines through which the backend carries out the page's other commands.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "backend/app_state.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

// The compact JSON line (ending in one line feed) asking the backend for `action`: "action" first,
// then the text arguments named by `keys`, in that order. Arguments are already validated.
std::string backendRequestLine(std::string_view action, const std::vector<std::string>& keys,
                               const nlohmann::json& args);

// Writes one backend line under the slot's lock. Problems become `python-message` error events
// ("Backend Not Ready", "Backend I/O Error"); the caller always answers null.
void writeBackendLine(AppState& state, EventSink& events, const std::string& line);

// start_backend: starts the installed copy, else the side-by-side copy, unless one is running.
// Waits until the program runs (the process itself lives on the state's backend host): never call
// it on the UI thread.
Result<nlohmann::json> startBackend(AppState& state, EventSink& events);

}  // namespace orvane

#pragma once
// start_backend and the six relay commands.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app_state.h"
#include "bridge/event_sink.h"
#include "result/result.h"

namespace orvane {

// The compact JSON line (ending in one line feed) that a relay command writes, with its keys in
// the fixed order; nullopt for a name that is not a relay command. Arguments are already validated.
std::optional<std::string> relayLine(std::string_view command, const nlohmann::json& args);

// Writes one backend line under the slot's lock. Problems become `python-message` error events
// ("Backend Not Ready", "Backend I/O Error"); the caller always answers null.
void writeBackendLine(AppState& state, EventSink& events, const std::string& line);

// start_backend: starts the installed copy, else the side-by-side copy, unless one is running.
// Must be called on the thread that runs the Qt event loop (the process lives there).
Result<nlohmann::json> startBackend(AppState& state, EventSink& events);

}  // namespace orvane

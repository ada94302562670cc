// The six relay commands: one compact JSON line each, written to the backend's standard input.
#include <nlohmann/json.hpp>

#include "backend/backend_commands.h"

namespace orvane {
namespace {

struct RelaySpec {
  std::string_view command;
  std::vector<const char*> keys;  // argument names, in the order the line lists them
};

const std::vector<RelaySpec>& relaySpecs() {
  static const std::vector<RelaySpec> specs = {
      {"toggle_recording", {}},
      {"set_audio_source", {"source"}},
      {"set_language", {"code", "name"}},
      {"set_model", {"model"}},
      {"reload_model", {}},
      {"refresh_devices", {}},
  };
  return specs;
}

nlohmann::json errorMessage(const std::string& title, const std::string& message) {
  return {{"type", "error"}, {"title", title}, {"message", message}};
}

}  // namespace

std::optional<std::string> relayLine(std::string_view command, const nlohmann::json& args) {
  for (const auto& spec : relaySpecs()) {
    if (spec.command != command) continue;
    nlohmann::ordered_json line;  // keeps "action" first and the arguments in their order
    line["action"] = std::string(command);
    for (const char* key : spec.keys) {
      if (!args.is_object()) return std::nullopt;
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      line[key] = *it;
    }
    // Compact; only '"', '\' and control characters escaped; other text as UTF-8. A broken
    // byte sequence becomes U+FFFD instead of failing the command.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  return std::nullopt;
}

void writeBackendLine(AppState& state, EventSink& events, const std::string& line) {
  const std::shared_ptr<BackendSlot> slot = state.backend_child;
  std::lock_guard<std::mutex> guard(slot->lock);
  // A handle whose process has ended counts as an empty slot.
  if (!slot->handle || !slot->handle->running()) {
    events.emit("python-message",
                errorMessage("Backend Not Ready", "Python backend process is not running (child handle is None)."));
    return;
  }
  if (auto failure = slot->handle->write(line))
    events.emit("python-message", errorMessage("Backend I/O Error", "Failed to write to backend stdin: " + *failure));
}

}  // namespace orvane

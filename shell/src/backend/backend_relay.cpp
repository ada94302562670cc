// The six relay commands: one compact JSON line each, written to the backend's standard input.
#include <nlohmann/json.hpp>

#include "backend/backend_commands.h"
#include "bridge/command_table.h"

namespace orvane {
namespace {

// The commands that become a backend line; their arguments, in the line's order, are the ones
// the command table lists.
bool isRelayCommand(std::string_view command) {
  static constexpr std::string_view kRelayCommands[] = {"toggle_recording", "set_audio_source", "set_language",
                                                        "set_model",        "reload_model",     "refresh_devices"};
  for (std::string_view c : kRelayCommands)
    if (c == command) return true;
  return false;
}

EventPayload errorMessage(const std::string& title, const std::string& message) {
  return {{"type", "error"}, {"title", title}, {"message", message}};
}

}  // namespace

std::optional<std::string> relayLine(std::string_view command, const nlohmann::json& args) {
  const CommandSpec* spec = isRelayCommand(command) ? findCommand(command) : nullptr;
  if (!spec) return std::nullopt;
  nlohmann::ordered_json line;  // keeps "action" first and the arguments in their order
  line["action"] = std::string(command);
  for (const ArgSpec& arg : spec->args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(arg.name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    line[arg.name] = *it;
  }
  // Compact; only '"', '\' and control characters escaped; other text as UTF-8. A broken
  // byte sequence becomes U+FFFD instead of failing the command.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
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
  if (auto written = slot->handle->write(line); !written)
    events.emit("python-message", errorMessage("Backend I/O Error", "Failed to write to backend stdin: " + written.error()));
}

}  // namespace orvane

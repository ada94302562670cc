// Commands the backend carries out: one compact JSON line each, written to its standard input.
#include <nlohmann/json.hpp>

#include "backend/backend_commands.h"

namespace orvane {
namespace {

EventPayload errorMessage(const std::string& title, const std::string& message) {
  return {{"type", "error"}, {"title", title}, {"message", message}};
}

}  // namespace

std::string backendRequestLine(std::string_view action, const std::vector<std::string>& keys,
                               const nlohmann::json& args) {
  nlohmann::ordered_json line;  // keeps "action" first and the arguments in their order
  line["action"] = std::string(action);
  for (const std::string& key : keys) line[key] = args.at(key);
  // Compact; only '"', '\' and control characters escaped; other text as UTF-8. A broken
  // byte sequence becomes U+FFFD instead of failing the command.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void writeBackendLine(AppState& state, EventSink& events, const std::string& line) {
  const std::shared_ptr<BackendSlot> slot = state.backend;
  std::lock_guard<std::mutex> guard(slot->lock);
  // A handle whose process has ended counts as an empty slot.
  if (!slot->handle || !slot->handle->running()) {
    events.send("python-message",
                errorMessage("Backend Not Ready", "Python backend process is not running (child handle is None)."));
    return;
  }
  if (auto written = slot->handle->write(line); !written)
    events.send("python-message",
                errorMessage("Backend I/O Error", "Failed to write to backend stdin: " + written.error()));
}

}  // namespace orvane

#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace orvane {

// Event payloads keep their keys in the order they were written or received, so backend
// messages reach the page exactly as the backend wrote them.
using EventPayload = nlohmann::ordered_json;

// The JSON text the page receives: compact, keys in their order; invalid UTF-8 (backend output
// may hold some) is replaced rather than failing the event.
template <typename Json>
std::string jsonTextForPage(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Delivers a named event with its JSON payload to every listener of the page.
// Callable from any thread; events reach the page in the order send() was called.
// An event emitted while nobody listens is lost.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(const std::string& event, const EventPayload& payload) = 0;
};

}  // namespace orvane

#pragma once
// Where the backend's output goes: messages for the page, and free text (progress bars, notes)
// for the log. Implementations are safe to call from any thread.
#include <mutex>
#include <string_view>

#include "protocol/messages.h"

namespace orvane::backend {

class Outlet {
 public:
  virtual ~Outlet() = default;
  virtual void send(const Message& message) = 0;
  virtual void log(std::string_view text) = 0;
};

// Writes messages to standard output and log text to standard error, each write whole and at
// once. Once the reader has gone (a closed pipe), writes are dropped: recording goes on regardless.
class StandardStreamsOutlet final : public Outlet {
 public:
  void send(const Message& message) override;
  void log(std::string_view text) override;

 private:
  std::mutex lock_;
  bool messagesClosed_ = false, logClosed_ = false;
};

}  // namespace orvane::backend

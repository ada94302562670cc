#include "protocol/outlet.h"

#include "platform/standard_streams.h"

namespace orvane::backend {

void StandardStreamsOutlet::send(const Message& message) {
  const std::string line = toLine(message);
  std::lock_guard<std::mutex> guard(lock_);
  if (!messagesClosed_ && !writeStandard(StandardStream::Output, line)) messagesClosed_ = true;
}

void StandardStreamsOutlet::log(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!logClosed_ && !writeStandard(StandardStream::Error, text)) logClosed_ = true;
}

}  // namespace orvane::backend

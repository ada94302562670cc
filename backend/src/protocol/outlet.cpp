#include "protocol/outlet.h"

#include <unistd.h>

#include <cerrno>

namespace orvane::backend {

bool FdOutlet::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void FdOutlet::send(const Message& message) {
  const std::string line = toLine(message);
  std::lock_guard<std::mutex> guard(lock_);
  if (!messagesClosed_ && !writeAll(messageFd_, line)) messagesClosed_ = true;
}

void FdOutlet::log(std::string_view text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!logClosed_ && !writeAll(logFd_, text)) logClosed_ = true;
}

}  // namespace orvane::backend

#pragma once
// The shell's only state: the slot of the running speech backend process.
#include <memory>
#include <mutex>
#include <string>

#include "result/result.h"

namespace orvane {

// A started backend process as the slot sees it. Dropping the handle never ends the process.
class BackendHandle {
 public:
  virtual ~BackendHandle() = default;
  // False once the process has ended; such a slot counts as empty, so a new backend can be started.
  virtual bool running() const = 0;
  // Writes all bytes to the process's standard input.
  virtual Result<void> write(const std::string& bytes) = 0;
};

struct BackendSlot {
  std::mutex lock;  // held for one check, one store, or one write of a backend line
  std::unique_ptr<BackendHandle> handle;
};

struct AppState {
  std::shared_ptr<BackendSlot> backend = std::make_shared<BackendSlot>();
};

}  // namespace orvane

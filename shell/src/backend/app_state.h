#pragma once
// The shell's only state: the slot of the running speech backend process, the host whose thread
// runs the backend processes, and the page's downloads. Owned by the shell's startup, inside the application's life.
#include <memory>
#include <mutex>
#include <string>

#include "backend/backend_host.h"
#include "core/downloaded_files.h"
#include "result/result.h"

namespace orvane {

// A started backend process as the slot sees it. Dropping the handle never ends the process.
class BackendHandle {
 public:
  virtual ~BackendHandle() = default;
  // False once the process has ended; such a slot counts as empty, so a new backend can be started.
  virtual bool running() const = 0;
  // Hands the bytes on for the process's standard input; never waits for the process.
  virtual Result<void> write(const std::string& bytes) = 0;
};

struct BackendSlot {
  std::mutex lock;  // held for one check, one store, or one write of a backend line
  std::unique_ptr<BackendHandle> handle;
};

struct AppState {
  // Declared first, so destroyed last: the slot's handles only point into it.
  BackendHost backendHost;
  std::shared_ptr<BackendSlot> backend = std::make_shared<BackendSlot>();
  // The page's downloads of this run (set by the window once it saves them; used on the UI thread).
  std::shared_ptr<DownloadedFiles> downloads;
};

}  // namespace orvane

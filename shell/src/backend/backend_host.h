#pragma once
// The thread on which the shell's backend processes live. Their output is read, turned into
// events and logged there, and the process is started and waited for there, so the window never
// waits on a backend. The host owns every process it started until that process ends, or until
// the host stops: then the processes are let go (never ended) and no more output is relayed.
#include <memory>

#include "backend/backend_start_plan.h"
#include "backend/output_pump.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

class BackendHandle;

class BackendHost {
 public:
  BackendHost();
  ~BackendHost();  // stops first
  BackendHost(const BackendHost&) = delete;
  BackendHost& operator=(const BackendHost&) = delete;

  // Starts the program on the host's thread and waits, on the calling thread, until it runs (at
  // most 30 s). Never call it on the window's thread or the host's own. `events` receives the
  // process's output until the process ends or the host stops, whichever comes first.
  Result<std::unique_ptr<BackendHandle>> start(const BackendStartPlan& plan, EventSink& events,
                                               DiagnosticWriter diagnostics = writeDiagnosticLine);

  // Lets every running process go without ending it (its standard streams close), ends the host's
  // thread and refuses later starts. When it returns, no event is sent any more. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane

#pragma once
// The running speech backend as the backend slot holds it: a child process with piped standard
// streams whose output goes through an OutputPump to the page.
#include <memory>
#include <optional>
#include <string>

#include "backend/app_state.h"
#include "backend/backend_start_plan.h"
#include "backend/output_pump.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

class BackendProcess final : public BackendHandle {
 public:
  // Starts the program and waits until it runs. Must be called on a thread with a Qt event loop
  // (the UI thread): the process object lives there and its output is read there. `events`
  // must outlive the process.
  static Result<std::unique_ptr<BackendProcess>> start(
      const BackendStartPlan& plan, EventSink& events, DiagnosticWriter diagnostics = writeDiagnosticLine);

  // Dropping the handle never ends the process: its output is still relayed until it ends.
  ~BackendProcess() override;

  bool running() const override;
  // Queues the bytes for the process's standard input (call on the thread that started it).
  Result<void> write(const std::string& bytes) override;

  long long processId() const;

 private:
  struct Runner;
  explicit BackendProcess(Runner* runner) : runner_(runner) {}
  Runner* runner_;  // shared with the process's signal handlers; see Runner::release
};

// Starts the planned program and stores its handle in the slot (a handle already there is
// dropped, its process left alone). A failed start leaves the slot unchanged.
Result<void> startBackendProcess(AppState& state, EventSink& events, const BackendStartPlan& plan);

}  // namespace orvane

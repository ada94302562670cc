#pragma once
// The running speech backend as the backend slot holds it: a child process with piped standard
// streams, living on the backend host's thread, whose output goes through an OutputPump to the page.
#include <memory>

#include "backend/app_state.h"
#include "backend/backend_start_plan.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

// The process id of a handle the host made (for tests and diagnostics); -1 for other handles.
long long backendProcessId(const BackendHandle& handle);

// Starts the planned program on the state's backend host and stores its handle in the slot (a
// handle already there is dropped, its process left alone). A failed start leaves the slot
// unchanged. Waits for the start: never call it on the window's thread.
Result<void> startBackendProcess(AppState& state, EventSink& events, const BackendStartPlan& plan);

}  // namespace orvane

// start_backend: starts the speech backend unless one is running.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "backend/backend_commands.h"
#include "backend/backend_process.h"
#include "backend/backend_start_plan.h"

namespace orvane {
namespace {

// The shell's PATH, or none when it is unset or not valid text.
std::optional<std::string> shellSearchPath() {
  if (!qEnvironmentVariableIsSet("PATH")) return std::nullopt;
  const QString value = qEnvironmentVariable("PATH");
  // Bytes that are no valid text do not survive the round trip.
  if (value.toLocal8Bit() != qgetenv("PATH")) return std::nullopt;
  return value.toStdString();
}

}  // namespace

Result<nlohmann::json> startBackend(AppState& state, EventSink& events) {
  {
    const std::shared_ptr<BackendSlot> slot = state.backend;
    std::lock_guard<std::mutex> guard(slot->lock);
    // A handle whose process has ended counts as empty, so a new backend can be started.
    if (slot->handle && slot->handle->running()) return nullptr;
  }
  BackendStartInputs inputs;
  inputs.shellSearchPath = shellSearchPath();
  const Result<BackendStartPlan> plan = planBackendStart(inputs);
  if (!plan) return plan.failure();
  if (auto started = startBackendProcess(state, events, plan.value()); !started) return started.failure();
  return nullptr;
}

}  // namespace orvane

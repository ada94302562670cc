#pragma once
// Some recogniser libraries end the whole process on a damaged or foreign model file instead of
// reporting it, so a model is first loaded by a fresh backend process started with the engine's
// check flag; it exits with 0 when the model loads, and prints the library's errors.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::backend {

struct ModelCheck {
  std::filesystem::path program;  // a backend program, which knows the check flags
  std::chrono::seconds timeout{30};
};
// The backend program beside the running one (the backend itself when it is the one running).
ModelCheck backendModelCheck();

struct CheckOutcome {
  std::string problem;  // empty when the model loaded
  bool lasting = true;  // false when the check itself could not start: worth trying again
};

// Runs `check.program` with `args` within its time limit; `model` names the model in problems
// ("The built-in engine's model in /x").
CheckOutcome checkInFreshProcess(const ModelCheck& check, const std::vector<std::string>& args, const std::string& model);

}  // namespace orvane::backend

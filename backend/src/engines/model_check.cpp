#include "engines/model_check.h"

#include <algorithm>

#include "paths/paths.h"
#include "platform/process.h"

namespace orvane::backend {

ModelCheck backendModelCheck() {
  auto dir = orvane::platform::executableDir();
  return {(dir.ok() ? dir.value() : std::filesystem::path()) / orvane::platform::programFileName("python_backend")};
}

CheckOutcome checkInFreshProcess(const ModelCheck& check, const std::vector<std::string>& args, const std::string& model) {
  const ProcessOutcome outcome = runProcess({check.program, args, check.timeout}, {});
  if (!outcome.startError.empty())
    return {model + " could not be checked: " + check.program.string() + " did not start (" + outcome.startError + ").",
            false};
  if (outcome.timedOut)
    return {model + " did not load within " + std::to_string(check.timeout.count()) + " seconds; it may be damaged."};
  if (outcome.exitCode == 0) return {};
  std::string said = outcome.errTail;
  std::replace(said.begin(), said.end(), '\n', ' ');
  while (!said.empty() && said.back() == ' ') said.pop_back();
  return {model + " is damaged and could not be loaded." +
          (said.empty() ? std::string() : " The recogniser said: " + said.substr(0, 600))};
}

}  // namespace orvane::backend

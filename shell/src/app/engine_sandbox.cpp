#include "app/engine_sandbox.h"

#include <sstream>

#include "app/identity.h"

namespace orvane {
namespace {

bool namesNoSandbox(const std::string& words) {
  std::istringstream in(words);
  std::string word;
  while (in >> word)
    if (word == "--no-sandbox") return true;
  return false;
}

}  // namespace

std::optional<std::string> rootSandboxRefusal(const SandboxSwitches& switches) {
  if (!switches.runningAsRoot || switches.disableSandboxSet || namesNoSandbox(switches.chromiumFlags)) return std::nullopt;
  for (std::size_t i = 1; i < switches.arguments.size(); ++i)
    if (switches.arguments[i] == "--no-sandbox") return std::nullopt;
  return std::string(identity::kProductName) +
         ": the web engine's sandbox cannot run as root; start the app as a normal user, or set "
         "QTWEBENGINE_DISABLE_SANDBOX=1 to run it without the sandbox (containers and test machines only)";
}

}  // namespace orvane

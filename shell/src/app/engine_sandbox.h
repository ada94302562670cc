#pragma once
// The web engine's sandbox cannot start for root, and the engine then ends with a line that names
// neither the app nor the switch. The app says so itself, in one line, before the engine starts.
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct SandboxSwitches {
  bool runningAsRoot = false;
  bool disableSandboxSet = false;  // QTWEBENGINE_DISABLE_SANDBOX is set (the engine reads any value)
  std::string chromiumFlags;       // QTWEBENGINE_CHROMIUM_FLAGS
  std::vector<std::string> arguments;  // the command line, program name first
};

// The line to print when the engine would refuse to start (root with its sandbox on); none else.
std::optional<std::string> rootSandboxRefusal(const SandboxSwitches& switches);

}  // namespace orvane

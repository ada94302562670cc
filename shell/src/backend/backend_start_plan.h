#pragma once
// Which speech backend program to start, and with what search path.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace orvane {

struct BackendStartPlan {
  std::filesystem::path program;
  // The child's PATH when it must differ from the shell's; otherwise the environment is inherited.
  std::optional<std::string> searchPath;
};

// What choosing a program looks at; the defaults ask the running system.
struct BackendStartInputs {
  std::function<Result<std::filesystem::path>()> appDataDir = platform::appDataDir;
  std::function<Result<std::filesystem::path>()> executableDir = platform::executableDir;
  std::function<bool(const std::filesystem::path&)> exists = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  };
  std::optional<std::string> shellSearchPath;  // the shell's PATH; none when unset or not text
  char separator = platform::pathListSeparator();
  std::string programName = platform::programFileName("python_backend");
};

// The installed copy when one exists under the application data directory (with its folder
// first on the child's PATH), else the copy beside the shell's executable.
Result<BackendStartPlan> planBackendStart(const BackendStartInputs& inputs);

// The child's PATH: the backend folder first, then the shell's own entries.
std::string childSearchPath(const std::filesystem::path& folder, const std::optional<std::string>& shellSearchPath,
                            char separator);

}  // namespace orvane

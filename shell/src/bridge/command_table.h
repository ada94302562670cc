#pragma once
// The twelve native commands the page may invoke, with their argument names and JSON types.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace orvane {

enum class ArgType { Text, TextArray };

struct ArgSpec {
  std::string name;
  ArgType type;
};

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  bool runsOffUiThread;  // true only for the installer
};

const std::vector<CommandSpec>& commandTable();

// The command of that exact (case-sensitive) name, or null.
const CommandSpec* findCommand(std::string_view name);

// Checks that every argument is present with its JSON type; the refusal text names the
// argument and the command. Extra keys are ignored.
Result<void> validateArguments(const CommandSpec& command, const nlohmann::json& args);

}  // namespace orvane

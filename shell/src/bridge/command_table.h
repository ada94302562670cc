#pragma once
// The native commands the page may invoke. Each entry holds a command's name, its arguments with
// their JSON types, where it runs and what it does, so a new command is one new entry.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/app_state.h"
#include "core/event_sink.h"
#include "result/result.h"

namespace orvane {

enum class ArgType { Text, TextArray };

struct ArgSpec {
  std::string name;
  ArgType type;
};

struct CommandSpec;

// What a command's handler gets: its arguments, already checked against the entry, and the shell.
struct CommandCall {
  const CommandSpec& command;
  const nlohmann::json& args;
  AppState& state;
  EventSink& events;
  std::function<bool()> cancelled;  // true once the window closes (off the UI thread only)

  std::string text(const std::string& name) const { return args.at(name).get<std::string>(); }
  std::vector<std::string> texts(const std::string& name) const {
    return args.at(name).get<std::vector<std::string>>();
  }
};

using CommandHandler = Result<nlohmann::json> (*)(const CommandCall& call);
// What a command that answers later calls, exactly once, on the UI thread.
using CommandAnswer = std::function<void(Result<nlohmann::json>)>;
// Starts the work on the UI thread and returns at once; `answer` gets the outcome when it ends
// (a program the shell waits for through its signals). It must not keep `call`, only copies.
using LaterCommandHandler = void (*)(const CommandCall& call, CommandAnswer answer);

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args = {};
  CommandHandler run = nullptr;  // null for a command that answers later
  LaterCommandHandler answersLater = nullptr;
  // Long work: runs on a worker thread, one call at a time, and the page's promise settles when it
  // ends. A call with the same arguments shares the running (or waiting) call's result; one with
  // other arguments waits its turn when `queuesWhenBusy`, else it is refused with `busyText`.
  bool runsOffUiThread = false;
  std::string busyText = {};
  bool queuesWhenBusy = false;
};

const std::vector<CommandSpec>& commandTable();

// The command of that exact (case-sensitive) name, or null.
const CommandSpec* findCommand(std::string_view name);

// Checks that every argument is present with its JSON type; the refusal text names the
// argument and the command. Extra keys are ignored.
Result<void> validateArguments(const CommandSpec& command, const nlohmann::json& args);

// The line a command that the backend carries out writes to the backend's standard input; none
// for a command the shell carries out itself, or for arguments the command would refuse.
std::optional<std::string> relayLine(std::string_view command, const nlohmann::json& args);

}  // namespace orvane

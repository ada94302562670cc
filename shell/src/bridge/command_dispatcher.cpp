/*
 * Takes a page command through name lookup and argument check, then one of three routes: a handler
 * that answers later, a direct call, or a worker kept for that table entry. Unknown names and bad
 * arguments are refused before the stopped flag is looked at, and a direct command ignores that
 * flag. Stopping sets both flags first, then destroys the workers, which joins their threads.
 */
#include "bridge/command_dispatcher.h"

namespace orvane {

void CommandDispatcher::dispatch(const std::string& name, const nlohmann::json& args, Done done) {
  const CommandSpec* command = findCommand(name);
  if (!command) {
    done(Failure{"Command " + name + " not allowed: it is not a command of this application"});
    return;
  }
  if (auto valid = validateArguments(*command, args); !valid) {
    done(valid.failure());
    return;
  }
  const auto notCancelled = [] { return false; };
  if (command->answersLater) {
    if (stopped_) return done(Failure{"Command " + name + " not run: the application is closing"});
    command->answersLater(CommandCall{*command, args, state_, events_, notCancelled},
                          [answering = answering_, done = std::move(done)](Result<nlohmann::json> outcome) {
                            // The flag is shared, so a late answer can read it even when the
                            // dispatcher no longer exists.
                            if (*answering) done(std::move(outcome));
                          });
    return;
  }
  if (!command->runsOffUiThread) {
    done(command->run(CommandCall{*command, args, state_, events_, notCancelled}));
    return;
  }
  if (stopped_) {
    done(Failure{"Command " + name + " not run: the application is closing"});
    return;
  }
  std::unique_ptr<WorkerTask>& worker = workers_[command];
  if (!worker) worker = std::make_unique<WorkerTask>(command->busyText, command->queuesWhenBusy ? WorkerTask::WhenBusy::Queue : WorkerTask::WhenBusy::Refuse);
  // Calls with the same arguments are the same work.
  nlohmann::json key = nlohmann::json::array();
  // Table order fixes the key: paths ["a"] gives [["a"]], whatever extra keys the page sent.
  for (const ArgSpec& arg : command->args) key.push_back(args.at(arg.name));
  worker->start(
      key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      [this, command, args](const std::function<bool()>& cancelled) {
        return command->run(CommandCall{*command, args, state_, events_, cancelled});
      },
      std::move(done));
}

void CommandDispatcher::stop() {
  stopped_ = true;
  *answering_ = false;
  workers_.clear();  // each task cancels its call and joins its thread
}

}  // namespace orvane

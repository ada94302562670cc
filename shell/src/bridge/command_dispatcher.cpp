#include "bridge/command_dispatcher.h"

#include "backend/backend_commands.h"
#include "files/file_commands.h"
#include "installer/installer_commands.h"
#include "bridge/command_table.h"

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
  if (command->runsOffUiThread) {
    // The installer downloads and unpacks for minutes; the page's promise settles when it ends.
    std::string url = args.at("backendBundleUrl").get<std::string>();
    std::string sha = args.at("backendBundleSha256").get<std::string>();
    EventSink& events = events_;
    installs_.start(
        url + '\n' + sha,
        [&events, url, sha](const CancelCheck& cancelled) { return ensureBackendInstalled(events, url, sha, cancelled); },
        std::move(done));
    return;
  }
  done(runSynchronous(name, args));
}

Result<nlohmann::json> CommandDispatcher::runSynchronous(const std::string& name, const nlohmann::json& args) {
  if (name == "start_backend") return startBackend(state_, events_);
  if (auto line = relayLine(name, args)) {
    writeBackendLine(state_, events_, *line);
    return nullptr;
  }
  if (name == "read_file_base64") return readFileBase64(args.at("path").get<std::string>());
  if (name == "existing_paths")
    return existingPaths(args.at("paths").get<std::vector<std::string>>());
  if (name == "log_to_terminal") {
    logToTerminal(args.at("label").get<std::string>(), args.at("text").get<std::string>());
    return nullptr;
  }
  if (name == "remove_downloaded_backend") return removeDownloadedBackend();
  return Failure{"Command " + name + " has no handler"};
}

}  // namespace orvane

/*
 * Defines the commands the page may call, with the lookup, checks and adapters around them. A call
 * is found by name and its arguments are checked against the entry before a handler reads them,
 * because the handlers' accessors throw on a missing key or a wrong type. Relay entries share one
 * handler that turns the call into a line for the backend. The download entries share another,
 * which parses the id and passes the ledger's answer on.
 */
#include "bridge/command_table.h"

#include "backend/backend_commands.h"
#include "files/file_commands.h"
#include "platform/backend_locations.h"
#include "installer/installer_commands.h"

namespace orvane {
namespace {
using nlohmann::json;

ArgSpec text(std::string name) { return {std::move(name), ArgType::Text}; }
ArgSpec texts(std::string name) { return {std::move(name), ArgType::TextArray}; }

std::string lineFor(const CommandSpec& command, const json& args) {
  std::vector<std::string> keys;
  // Names follow the entry's order, so set_language gives code, then name; extra keys in args are
  // not listed.
  for (const ArgSpec& arg : command.args) keys.push_back(arg.name);
  return backendRequestLine(command.name, keys, args);
}

// The backend carries the command out: its name and arguments become one line on its standard input.
Result<json> relayToBackend(const CommandCall& call) {
  writeBackendLine(call.state, call.events, lineFor(call.command, call.args));
  // Null goes back once the line has been handed over, so this result carries nothing the backend
  // says.
  return nullptr;
}

// The id of a download as the page was told it (decimal digits); anything else names no download.
std::optional<std::uint64_t> downloadId(const std::string& text) {
  // Nineteen digits reach at most 9999999999999999999, which fits 64 bits unsigned; a twentieth
  // could overflow the sum below.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // "42" goes 0, 4, 42; leading zeros are accepted, so "007" is 7.
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// The member pointer picks the ledger action. The callback keeps only the moved answer, because
// the call must not be held after this returns.
void onDownloadedFile(const CommandCall& call, void (DownloadedFiles::*act)(std::uint64_t, DownloadedFiles::Answer),
                      CommandAnswer answer) {
  const std::optional<std::uint64_t> id = downloadId(call.text("id"));
  if (!call.state.downloads) return answer(Failure{"This window saves no downloads."});
  // An id never handed out is refused by the ledger like any other unknown one.
  ((*call.state.downloads).*act)(id.value_or(0), [answer = std::move(answer)](Result<void> done) {
    // A success without a value becomes JSON null, and a failure is passed on unchanged.
    answer(done ? Result<json>{nullptr} : Result<json>{done.failure()});
  });
}

}  // namespace

const std::vector<CommandSpec>& commandTable() {
  // Built on the first call and constant afterwards, so entry addresses stay valid; the dispatcher
  // keys its workers by them.
  static const std::vector<CommandSpec> table = {
      {.name = "ensure_backend_installed",
       .args = {text("backendBundleUrl"), text("backendBundleSha256")},
       .run = [](const CommandCall& c) {
         return ensureBackendInstalled(c.events, c.text("backendBundleUrl"), c.text("backendBundleSha256"),
                                       c.cancelled);
       },
       .runsOffUiThread = true,
       .busyText = kInstallBusyMessage},
      // Off the UI thread: the start waits until the program runs.
      {.name = "start_backend",
       .run = [](const CommandCall& c) { return startBackend(c.state, c.events); },
       .runsOffUiThread = true},
      {.name = "toggle_recording", .run = relayToBackend},
      {.name = "set_audio_source", .args = {text("source")}, .run = relayToBackend},
      {.name = "set_language", .args = {text("code"), text("name")}, .run = relayToBackend},
      {.name = "set_model", .args = {text("model")}, .run = relayToBackend},
      {.name = "reload_model", .run = relayToBackend},
      {.name = "refresh_devices", .run = relayToBackend},
      {.name = "read_file_base64",
       .args = {text("path")},
       .run = [](const CommandCall& c) { return readFileBase64(c.text("path"), platform::appRecordingsFolders()); }},
      {.name = "existing_paths",
       .args = {texts("paths")},
       .run = [](const CommandCall& c) -> Result<json> { return existingPaths(c.texts("paths")); },
       // A slow or hung disk must not hold the window.
       .runsOffUiThread = true,
       .busyText = kExistingPathsBusyMessage,
       // The page asks again whenever the patient or tab changes; each answer is quick.
       .queuesWhenBusy = true},
      {.name = "log_to_terminal",
       .args = {text("label"), text("text")},
       .run = [](const CommandCall& c) -> Result<json> {
         logToTerminal(c.text("label"), c.text("text"));
         return nullptr;
       }},
      // The desktop's handler may take a while to say whether it opened anything.
      {.name = "open_download",
       .args = {text("id")},
       .answersLater = [](const CommandCall& c, CommandAnswer a) { onDownloadedFile(c, &DownloadedFiles::open, std::move(a)); }},
      {.name = "show_download_in_folder",
       .args = {text("id")},
       .answersLater = [](const CommandCall& c, CommandAnswer a) {
         onDownloadedFile(c, &DownloadedFiles::showInFolder, std::move(a));
       }},
      {.name = "remove_downloaded_backend", .run = [](const CommandCall&) { return removeDownloadedBackend(); }},
  };
  return table;
}

const CommandSpec* findCommand(std::string_view name) {
  for (const auto& c : commandTable())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {
bool hasType(const json& v, ArgType t) {
  switch (t) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::TextArray:
      if (!v.is_array()) return false;
      // An empty array passes, so existing_paths accepts an empty list.
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
  }
  return false;
}

const char* typeName(ArgType t) { return t == ArgType::Text ? "a string" : "an array of strings"; }
}  // namespace

Result<void> validateArguments(const CommandSpec& command, const json& args) {
  // An entry without arguments accepts any JSON here, even null, since the loop below then has
  // nothing to check.
  if (!command.args.empty() && !args.is_object())
    return Failure{"invalid args for command " + command.name + ": expected an object of arguments"};
  for (const auto& a : command.args) {
    auto it = args.find(a.name);
    // A null value counts as missing: {"id": null} is refused with "missing required key id", not
    // as a wrong type. The first bad argument in table order decides the text.
    if (it == args.end() || it->is_null())
      return Failure{"invalid args `" + a.name + "` for command `" + command.name +
                     "`: missing required key " + a.name};
    if (!hasType(*it, a.type))
      return Failure{"invalid args `" + a.name + "` for command `" + command.name + "`: expected " +
                     typeName(a.type)};
  }
  return {};
}

std::optional<std::string> relayLine(std::string_view name, const json& args) {
  const CommandSpec* command = findCommand(name);
  // Relay entries are recognised by their shared handler. One that answers later has a null run,
  // so open_download yields no line even with a good id.
  if (!command || command->run != relayToBackend || !validateArguments(*command, args)) return std::nullopt;
  return lineFor(*command, args);
}

}  // namespace orvane

#include "bridge/command_table.h"

namespace orvane {

const std::vector<CommandSpec>& commandTable() {
  static const std::vector<CommandSpec> table = {
      {"ensure_backend_installed",
       {{"backendBundleUrl", ArgType::Text}, {"backendBundleSha256", ArgType::Text}},
       true},
      {"start_backend", {}, false},
      {"toggle_recording", {}, false},
      {"set_audio_source", {{"source", ArgType::Text}}, false},
      {"set_language", {{"code", ArgType::Text}, {"name", ArgType::Text}}, false},
      {"set_model", {{"model", ArgType::Text}}, false},
      {"reload_model", {}, false},
      {"refresh_devices", {}, false},
      {"read_file_base64", {{"path", ArgType::Text}}, false},
      {"existing_paths", {{"paths", ArgType::TextArray}}, false},
      {"log_to_terminal", {{"label", ArgType::Text}, {"text", ArgType::Text}}, false},
      {"remove_downloaded_backend", {}, false},
  };
  return table;
}

const CommandSpec* findCommand(std::string_view name) {
  for (const auto& c : commandTable())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {
bool hasType(const nlohmann::json& v, ArgType t) {
  switch (t) {
    case ArgType::Text:
      return v.is_string();
    case ArgType::TextArray:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
  }
  return false;
}

const char* typeName(ArgType t) { return t == ArgType::Text ? "a string" : "an array of strings"; }
}  // namespace

Result<void> validateArguments(const CommandSpec& command, const nlohmann::json& args) {
  if (!command.args.empty() && !args.is_object())
    return Failure{"invalid args for command " + command.name + ": expected an object of arguments"};
  for (const auto& a : command.args) {
    auto it = args.find(a.name);
    if (it == args.end() || it->is_null())
      return Failure{"invalid args `" + a.name + "` for command `" + command.name + "`: missing required key " + a.name};
    if (!hasType(*it, a.type))
      return Failure{"invalid args `" + a.name + "` for command `" + command.name + "`: expected " + typeName(a.type)};
  }
  return {};
}

}  // namespace orvane

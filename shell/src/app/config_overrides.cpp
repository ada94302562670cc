#include "app/config_overrides.h"

#include <fstream>
#include <sstream>

namespace orvane {
using nlohmann::json;

std::string settingsProblem(const json& settings) {
  if (!settings.is_object()) return "does not hold a JSON object";
  for (const char* block : {"page", "firebase"}) {
    auto it = settings.find(block);
    if (it == settings.end() || it->is_null()) continue;
    if (!it->is_object()) return std::string("\"") + block + "\" is not an object";
    for (const auto& [key, value] : it->items()) {
      const bool fits = value.is_null() || value.is_string() ||
                        (std::string_view(block) == "page" && (value.is_number() || value.is_boolean()));
      if (!fits) return std::string("\"") + block + "." + key + "\" has a value of the wrong kind";
    }
  }
  return {};
}

ConfigOverrides parseSettings(std::string_view text, const std::string& name) {
  ConfigOverrides out;
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    out.problem = name + " is not valid JSON";
  } else if (std::string why = settingsProblem(parsed); !why.empty()) {
    out.problem = name + ": " + why;
  } else {
    out.value = std::move(parsed);
  }
  return out;
}

ConfigOverrides loadConfigOverrides(const char* path) {
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {json::object(), std::string("cannot read ") + path};
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parseSettings(buffer.str(), path);
}

json mergeSettings(const json& base, const json& over) {
  json out = base.is_object() ? base : json::object();
  if (!over.is_object()) return out;
  for (const auto& [key, value] : over.items()) {
    if (value.is_null()) {
      out.erase(key);
    } else if (value.is_object() && out.contains(key) && out[key].is_object()) {
      for (const auto& [inner, innerValue] : value.items()) {
        if (innerValue.is_null()) out[key].erase(inner);
        else out[key][inner] = innerValue;
      }
    } else {
      out[key] = value;
    }
  }
  return out;
}

ConfigOverrides settingsInForce(std::string_view builtIn, const char* overridePath) {
  ConfigOverrides out;
  if (!builtIn.empty()) {
    ConfigOverrides embedded = parseSettings(builtIn, "the built-in settings");
    if (embedded.problem.empty()) out.value = std::move(embedded.value);
    else out.problem = embedded.problem;
  }
  const ConfigOverrides runTime = loadConfigOverrides(overridePath);
  if (!runTime.problem.empty()) {
    if (!out.problem.empty()) out.problem += '\n';
    out.problem += "ignoring ORVANE_CONFIG: " + runTime.problem;
  }
  out.value = mergeSettings(out.value, runTime.value);
  return out;
}

}  // namespace orvane

#include "app/config_overrides.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvane {
using nlohmann::json;

namespace {

// What a setting holds as the page reads it; anything else is ignored there.
enum class Kind { Text, Number, Switch };

struct Known {
  std::string_view block, key;
  Kind kind;
};

constexpr Known kKnownSettings[] = {
    {"page", "PASSWORD_RESET_SERVICE_URL", Kind::Text},
    {"page", "CLINIC_ACCESS_URL", Kind::Text},
    {"page", "BACKEND_BUNDLE_URL", Kind::Text},
    {"page", "BACKEND_BUNDLE_SHA256", Kind::Text},
    {"page", "INTERNET_CHECK_URL", Kind::Text},
    {"page", "OPENAI_BASE_URL", Kind::Text},
    {"page", "OPENAI_BILLING_URL", Kind::Text},
    {"page", "OPENAI_PLAYGROUND_URL", Kind::Text},
    {"page", "DEFAULT_APP_LOGO", Kind::Text},
    {"page", "STORE_WRITE_TIMEOUT_MS", Kind::Number},
    {"page", "OPENAI_REPORT_MODEL", Kind::Text},
    {"page", "OPENAI_REQUEST_TIMEOUT_MS", Kind::Number},
    {"page", "REPORT_FLOW_DEBUG", Kind::Switch},
    {"page", "OPENAI_STREAM", Kind::Switch},
    {"firebase", "apiKey", Kind::Text},
    {"firebase", "authDomain", Kind::Text},
    {"firebase", "projectId", Kind::Text},
    {"firebase", "storageBucket", Kind::Text},
    {"firebase", "messagingSenderId", Kind::Text},
    {"firebase", "appId", Kind::Text},
    {"firebase", "emulatorHost", Kind::Text},
    {"firebase", "authEmulatorHost", Kind::Text},
};

constexpr std::string_view kBlocks[] = {"page", "firebase"};

const Known* known(std::string_view block, std::string_view key) {
  for (const Known& k : kKnownSettings)
    if (k.block == block && k.key == key) return &k;
  return nullptr;
}

// What the value must be, or nullptr when it fits.
const char* kindProblem(std::string_view block, std::string_view key, const json& value) {
  if (value.is_null() || value.is_string()) return nullptr;
  const Known* k = known(block, key);
  if (!k) {
    if (block == "page" && (value.is_number() || value.is_boolean())) return nullptr;
    return block == "page" ? "text, a number or true/false" : "text";
  }
  if (k->kind == Kind::Number && value.is_number()) return nullptr;
  if (k->kind == Kind::Switch && value.is_boolean()) return nullptr;
  switch (k->kind) {
    case Kind::Number: return "text or a number";
    case Kind::Switch: return "text or true/false";
    case Kind::Text: break;
  }
  return "text";
}

}  // namespace

std::string settingsProblem(const json& settings) {
  if (!settings.is_object()) return "does not hold a JSON object";
  for (std::string_view block : kBlocks) {
    auto it = settings.find(block);
    if (it == settings.end() || it->is_null()) continue;
    if (!it->is_object()) return "\"" + std::string(block) + "\" is not an object";
    for (const auto& [key, value] : it->items())
      if (const char* must = kindProblem(block, key, value))
        return "\"" + std::string(block) + "." + key + "\" has a value of the wrong kind: it must be " + must;
  }
  return {};
}

std::vector<std::string> unknownSettings(const json& settings) {
  std::vector<std::string> out;
  if (!settings.is_object()) return out;
  for (const auto& [name, block] : settings.items()) {
    if (std::find(std::begin(kBlocks), std::end(kBlocks), name) == std::end(kBlocks)) {
      out.push_back(name);
      continue;
    }
    if (!block.is_object()) continue;
    for (const auto& [key, value] : block.items())
      if (!known(name, key)) out.push_back(name + "." + key);
  }
  return out;
}

ConfigOverrides parseSettings(std::string_view text, const std::string& name) {
  ConfigOverrides out;
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    out.problem = name + " is not valid JSON";
  } else if (std::string why = settingsProblem(parsed); !why.empty()) {
    out.problem = name + ": " + why;
  } else {
    out.unknown = unknownSettings(parsed);
    out.value = std::move(parsed);
  }
  return out;
}

ConfigOverrides loadConfigOverrides(const char* path) {
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {json::object(), std::string("cannot read ") + path, {}};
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
  out.unknown = runTime.unknown;  // the build's own were warned about when it was built
  return out;
}

}  // namespace orvane

#pragma once
// The settings the shell hands to the page: page settings, cloud-client settings and service
// addresses. A build may embed a settings file (cmake -DORVANE_BUILD_CONFIG=<file>); the file
// named by ORVANE_CONFIG at run time overrides it key by key.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ConfigOverrides {
  nlohmann::json value = nlohmann::json::object();  // always an object
  std::string problem;                              // why a file was ignored; empty when fine
  std::vector<std::string> unknown;                 // keys nothing reads ("page.X"): typos, most likely
};

// Why `settings` cannot serve as a settings file, or empty when it can: it must be an object
// whose "page" and "firebase" members, where present, are objects of texts, where a page setting
// that holds a number may also be a number and a switch true or false (a page setting the page
// does not know may be any of these). Null anywhere means "the default".
std::string settingsProblem(const nlohmann::json& settings);

// The members of `settings` nothing reads: blocks other than "page" and "firebase", and keys of
// those the page does not know, as "block.key".
std::vector<std::string> unknownSettings(const nlohmann::json& settings);

// Parses and checks settings text; `name` names its origin in the problem text.
ConfigOverrides parseSettings(std::string_view text, const std::string& name);

// Reads the file at `path` (no file named: an empty object). A file that cannot be read, is not
// JSON, or fails settingsProblem is ignored with the reason in `problem`.
ConfigOverrides loadConfigOverrides(const char* path);

// `over` laid over `base`: members that are objects in both (the "page" and "firebase" blocks)
// are merged key by key, the override winning; other members are replaced. A null member of the
// override removes the key, so the page's default applies again.
nlohmann::json mergeSettings(const nlohmann::json& base, const nlohmann::json& over);

// The settings in force: the build's embedded settings (text, may be empty) under the file named
// by ORVANE_CONFIG (may be null). Problems of either are reported, one per line, in `problem`.
ConfigOverrides settingsInForce(std::string_view builtIn, const char* overridePath);

}  // namespace orvane

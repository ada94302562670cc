#pragma once
// The optional settings file named by ORVANE_CONFIG: page settings, cloud-client settings and
// service addresses that tests and the local demo point at local services.
#include <nlohmann/json.hpp>
#include <string>

namespace orvane {

struct ConfigOverrides {
  nlohmann::json value = nlohmann::json::object();  // always an object
  std::string problem;                              // why the file was ignored; empty when fine
};

// Reads the file at `path` (no file named: an empty object). A file that cannot be read, is not
// JSON, or is not an object is ignored with the reason in `problem`.
ConfigOverrides loadConfigOverrides(const char* path);

}  // namespace orvane

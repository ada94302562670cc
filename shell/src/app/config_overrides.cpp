#include "app/config_overrides.h"

#include <fstream>
#include <sstream>

namespace orvane {

ConfigOverrides loadConfigOverrides(const char* path) {
  ConfigOverrides out;
  if (!path || !*path) return out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.problem = std::string("cannot read ") + path;
    return out;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  nlohmann::json parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    out.problem = std::string(path) + " is not valid JSON";
  } else if (!parsed.is_object()) {
    out.problem = std::string(path) + " does not hold a JSON object";
  } else {
    out.value = std::move(parsed);
  }
  return out;
}

}  // namespace orvane

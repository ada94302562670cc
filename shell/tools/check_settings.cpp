// Build step: checks the settings file a build embeds (cmake -DORVANE_BUILD_CONFIG=<file>) with
// the very rules the shell applies at run time, and writes the copy that gets embedded. A
// malformed file, or a value of the wrong kind, fails the build instead of the installed app; keys
// nothing reads are warned about.
//   orvane-check-settings <settings file, or empty for none> <output>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "app/config_overrides.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvane-check-settings <settings.json or \"\"> <output>\n");
    return 2;
  }
  const std::string input = argv[1];
  std::string text = "{}";
  if (!input.empty()) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "ORVANE_BUILD_CONFIG: cannot read %s\n", input.c_str());
      return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    const orvane::ConfigOverrides parsed = orvane::parseSettings(text, input);
    if (!parsed.problem.empty()) {
      std::fprintf(stderr, "ORVANE_BUILD_CONFIG: %s\n", parsed.problem.c_str());
      return 1;
    }
    // Nothing reads these; a build still embeds them (a newer page may), but says so.
    for (const std::string& key : parsed.unknown)
      std::fprintf(stderr, "ORVANE_BUILD_CONFIG: warning: \"%s\" is not a setting the app knows (a typo?)\n", key.c_str());
    text = parsed.value.dump();
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "ORVANE_BUILD_CONFIG: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

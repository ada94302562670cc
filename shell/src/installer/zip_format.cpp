/*
 * Builds the quoted form of an entry name byte by byte, stopping after 200 input bytes.
 */
#include "installer/zip_format.h"

#include <cstdio>

namespace orvane::zip {

std::string quotedName(std::string_view rawName) {
  constexpr std::size_t kShown = 200;
  std::string out = "\"";
  for (std::size_t i = 0; i < rawName.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(rawName[i]);
    if (c < 0x20 || c == 0x7f || c == '"') {
      char esc[8];
      // A line feed becomes \x0a, four characters, so the result can be longer than 200.
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  if (rawName.size() > kShown) out += "...";
  out += '"';
  return out;
}

}  // namespace orvane::zip

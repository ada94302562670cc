/*
 * Reads environment variables and converts paths to and from UTF-8; on Linux a variable's bytes
 * are passed on unchanged.
 */
#include "platform/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace orvane::backend {

std::optional<std::string> environmentVariable(const std::string& name) {
#ifdef _WIN32
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(value);
#else
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  // A char8_t string tells the path its encoding; from plain char, Windows would assume the ANSI
  // code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace orvane::backend

#include "files/local_paths.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Windows opens these names as devices in any folder, whatever the extension.
bool isDeviceName(std::string_view component) {
  const std::string name = lowered(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) return true;
  // COM1-9 and LPT1-9 (superscript digits too, as UTF-8 "¹²³").
  if (name.size() < 4 || (name.compare(0, 3, "com") != 0 && name.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view digit = std::string_view(name).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// Windows file names ignore letter case (ASCII is enough: the app's own folders are compared).
bool sameComponent(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  const std::wstring x = a.wstring(), y = b.wstring();
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [&](wchar_t p, wchar_t q) { return lower(p) == lower(q); });
#else
  return a == b;
#endif
}

}  // namespace

bool isLocalPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  // Two leading separators: a network share, or the device and long-path namespaces.
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return false;
  // The NT object namespace.
  if (path.size() >= 4 && isSeparator(path[0]) && path[1] == '?' && path[2] == '?' && isSeparator(path[3])) return false;
  const std::string lower = lowered(path);
  if (lower == "/dev" || lower.rfind("/dev/", 0) == 0) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view component = path.substr(start, end - start);
    // "C:" in front of the first component is a drive, not part of the name.
    if (start == 0 && component.size() >= 2 && component[1] == ':') component.remove_prefix(2);
    // Windows drops trailing dots and spaces, so "nul .wav" and "nul." are devices too.
    while (!component.empty() && (component.back() == ' ' || component.back() == '.')) component.remove_suffix(1);
    const std::size_t dot = component.find('.');
    std::string_view stem = component.substr(0, dot);
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (!stem.empty() && isDeviceName(stem)) return false;
    start = end + 1;
  }
  return true;
}

fs::path pathFromUtf8(std::string_view path) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

bool insideAnyFolder(const fs::path& file, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) continue;
    // Component by component, so "recordings-old" is not inside "recordings".
    auto f = file.begin();
    auto r = root.begin();
    for (; r != root.end() && f != file.end() && sameComponent(*r, *f); ++r, ++f) {
    }
    if (r == root.end() && f != file.end()) return true;
  }
  return false;
}

}  // namespace orvane

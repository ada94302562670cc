#include "installer/entry_names.h"

namespace orvane {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> splitOnSeparators(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || isSeparator(s[i])) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// How many leading components a Windows path prefix takes up. `parts` comes from a name that
// began with two separators when `doubleSeparator` is set (so parts[0] and parts[1] are empty).
std::size_t prefixComponents(const std::vector<std::string_view>& parts, bool doubleSeparator) {
  if (!doubleSeparator) return 0;
  // parts: "", "", first, second, ...
  if (parts.size() < 3) return parts.size();
  const std::string_view first = parts[2];
  if (first == "?") {
    // \\?\UNC\server\share, \\?\C:, \\?\anything
    if (parts.size() > 3 && (parts[3] == "UNC" || parts[3] == "unc")) return std::min<std::size_t>(parts.size(), 6);
    return std::min<std::size_t>(parts.size(), 4);
  }
  if (first == ".") return std::min<std::size_t>(parts.size(), 4);  // \\.\device
  return std::min<std::size_t>(parts.size(), 4);                    // \\server\share
}

}  // namespace

std::vector<std::string> entryPathComponents(std::string_view rawName) {
  std::string_view name = rawName.substr(0, rawName.find('\0'));
  const bool doubleSeparator = name.size() >= 2 && isSeparator(name[0]) && isSeparator(name[1]);
  if (!doubleSeparator && name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':') name.remove_prefix(2);

  const std::vector<std::string_view> parts = splitOnSeparators(name);
  std::vector<std::string> kept;
  for (std::size_t i = prefixComponents(parts, doubleSeparator); i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part == "." || part == "..") continue;
    kept.emplace_back(part);
  }
  return kept;
}

std::filesystem::path entryOutputPath(const std::filesystem::path& folder, std::string_view rawName) {
  std::filesystem::path out = folder;
  for (const std::string& part : entryPathComponents(rawName)) {
    // On Windows a component such as "C:x" would replace the whole path when joined.
    const std::filesystem::path piece(part);
    if (piece.has_root_name() || piece.has_root_directory()) continue;
    out /= piece;
  }
  return out;
}

bool isFolderEntry(std::string_view rawName) { return !rawName.empty() && isSeparator(rawName.back()); }

}  // namespace orvane

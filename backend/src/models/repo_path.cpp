#include "models/repo_path.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::backend::models {
namespace {

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

bool isNamePart(std::string_view part) {
  return !part.empty() && part.size() <= 96 && part != "." && part != ".." &&
         std::all_of(part.begin(), part.end(), isNameChar);
}

// Windows opens a device for these names whatever the extension.
bool isDeviceName(std::string_view part) {
  std::string stem(part.substr(0, part.find('.')));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

bool isRepoId(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return isNamePart(repo);
  return isNamePart(repo.substr(0, slash)) && isNamePart(repo.substr(slash + 1));
}

bool isRevision(std::string_view revision) { return isNamePart(revision); }

bool isCommitId(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string unsafeRepoPathReason(std::string_view path) {
  if (path.empty()) return "an empty path";
  if (path.size() > 1024) return "a path longer than 1024 characters";
  if (path.front() == '/') return "an absolute path";
  for (char c : path) {
    if (c == '\\') return "a path with a backslash";
    if (c == ':') return "a path with a colon";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a path with a control character";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty()) return "a path with an empty part";
    if (part == "." || part == "..") return "a path with a \"" + std::string(part) + "\" part";
    if (part.back() == '.' || part.back() == ' ') return "a path with a part ending in a dot or a space";
    if (isDeviceName(part)) return "a path naming a Windows device";
    if (end == path.size()) return {};
    start = end + 1;
  }
}

std::filesystem::path below(const std::filesystem::path& folder, std::string_view checkedPath) {
  // libstdc++ reads narrow strings as UTF-8 on Windows too; '/' separates there as well.
  std::filesystem::path path = folder / std::filesystem::path(std::u8string(checkedPath.begin(), checkedPath.end()));
  return path.make_preferred();
}

}  // namespace orvane::backend::models

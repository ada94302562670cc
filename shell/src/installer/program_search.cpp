#include "installer/program_search.h"

#include <set>
#include <system_error>
#include <vector>

namespace orvane {
namespace fs = std::filesystem;

Result<std::optional<fs::path>> findProgram(const fs::path& folder, const std::string& fileName) {
  std::vector<fs::path> stack{folder};
  // Links are followed, so a link back to an ancestor would otherwise walk for ever.
  std::set<fs::path> visited;
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    const fs::path identity = fs::weakly_canonical(current, ec);
    if (!ec && !visited.insert(identity).second) continue;

    fs::directory_iterator it(current, ec);
    if (ec) return Failure{"Failed to scan dir " + current.string() + ": " + ec.message()};
    // A failing step leaves the iterator at its end with ec set, checked below.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code statusError;
      if (it->is_directory(statusError)) {
        stack.push_back(it->path());
      } else if (it->path().filename() == fileName) {
        return std::optional<fs::path>(it->path());
      }
    }
    if (ec) return Failure{"Failed dir entry: " + ec.message()};
  }
  return std::optional<fs::path>();
}

}  // namespace orvane

#pragma once
// What the hub listing's fuzz target does with one input, shared with the test that replays the
// inputs kept in seeds/ and regressions/. Returns a broken promise, or empty.
#include <filesystem>
#include <string>
#include <string_view>

#include "models/hub_api.h"
#include "models/repo_path.h"

namespace orvane::backend::fuzz {

inline std::string parseHubListing(std::string_view bytes) {
  auto listing = models::parseListing(bytes, "acme/model");
  if (!listing) return listing.error().empty() ? "a listing refused without a reason" : "";
  const std::filesystem::path root = "/models/acme/model/0123";
  std::uint64_t total = 0;
  for (const models::RepoFile& file : listing.value()) {
    if (!models::unsafeRepoPathReason(file.path).empty()) return "an unsafe path accepted: " + file.path;
    const std::string inside = models::below(root, file.path).lexically_normal().string();
    if (!inside.starts_with(root.string() + "/")) return "a path leaving the folder: " + file.path;
    if (file.size > models::kMaxFileBytes) return "a file over the bound accepted";
    if (file.sha256.size() != 64 && file.gitSha1.size() != 40) return "a file without a digest accepted";
    total += file.size;
  }
  if (total > models::kMaxModelBytes) return "a model over the bound accepted";
  return {};
}

}  // namespace orvane::backend::fuzz

#pragma once
// The model hub's HTTP API as a user's copy of the hub client speaks it: where to ask, and what
// its answers mean. Pure: no network here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.h"

namespace orvane::backend::models {

// The largest file and the largest model a listing may describe: far above any Whisper export,
// far below what would fill a disk by mistake.
inline constexpr std::uint64_t kMaxFileBytes = 16ull << 30;
inline constexpr std::uint64_t kMaxModelBytes = 64ull << 30;
inline constexpr std::size_t kMaxListingBytes = 16u << 20;

// One file of a repository at a commit, as its listing gives it.
struct RepoFile {
  std::string path;    // checked: stays inside the repository's folder
  std::uint64_t size = 0;
  std::string sha256;  // the LFS object id; empty for a file kept in git itself
  std::string gitSha1; // the git blob id, checked when there is no sha256
};

// The hub's base address without a trailing '/'; empty when it is not an http(s) address.
std::string normalisedHubUrl(std::string_view hubUrl);

std::string revisionUrl(const std::string& hub, const std::string& repo, const std::string& revision);
std::string listingUrl(const std::string& hub, const std::string& repo, const std::string& commit);
std::string fileUrl(const std::string& hub, const std::string& repo, const std::string& commit, const std::string& path);

// The commit of a revision answer ({"sha": "…", …}).
Result<std::string> parseRevision(std::string_view body, const std::string& repo);

// Every file of a recursive listing (a JSON array of {type, path, size, oid, lfs: {oid, size}});
// folders are skipped. A path that would leave the folder, a size beyond the bounds or a missing
// digest fails the whole listing: a hub that names such a file is not trusted with the others.
Result<std::vector<RepoFile>> parseListing(std::string_view body, const std::string& repo);

// The files wanted, in the order asked; all of them when `wanted` is empty.
Result<std::vector<RepoFile>> selectFiles(const std::vector<RepoFile>& listing, const std::vector<std::string>& wanted,
                                          const std::string& repo);

// What an HTTP status from the hub means for the user, for an answer about `repo`.
std::string statusMessage(long status, const std::string& hub, const std::string& repo);

}  // namespace orvane::backend::models

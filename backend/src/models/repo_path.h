#pragma once
// What may name a place in the model store: a repository id, a revision, a commit and the file
// paths a hub lists. Everything here comes from a setting or from the hub, so nothing is trusted
// to stay inside the model folder unless it passes these checks. Pure.
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::backend::models {

// "owner/name" or "name": letters, digits, '-', '_' and '.', no part "." or "..".
bool isRepoId(std::string_view repo);

// A branch or tag name ("main", "v1.0") or a commit: one path part of the same characters.
bool isRevision(std::string_view revision);

// A commit id as the hub gives it: 40 lower-case hexadecimal digits.
bool isCommitId(std::string_view text);

// A file path relative to a repository's folder that stays inside it on every platform: parts
// joined by '/', none empty, "." or "..", no backslash, colon or control character, no leading
// '/', no part a Windows device name or ending in a dot or a space. Empty when it is safe; else
// why not, for the user.
std::string unsafeRepoPathReason(std::string_view path);

// The path below `folder` that a checked repository path names.
std::filesystem::path below(const std::filesystem::path& folder, std::string_view checkedPath);

}  // namespace orvane::backend::models

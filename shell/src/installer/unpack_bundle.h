#pragma once
// Unpacking the downloaded bundle into the backend folder, entry by entry.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result/result.h"

namespace orvane {

struct UnpackListener {
  std::function<void(std::size_t total)> started;                          // the archive was read
  std::function<void(std::size_t current, std::size_t total)> fileWritten;  // after each file entry
  // Asked before each entry and between reads inside one; true ends with kUnpackCancelled.
  std::function<bool()> cancelled;
};

inline constexpr const char* kUnpackCancelled = "Install cancelled";

// Writes every entry below `folder` (names are sanitised, so nothing lands outside it), replacing
// existing files. `programName` is the program's file name, made executable when the archive
// records no permissions. Each file is written under a temporary name beside its place and moved
// there once complete; `folder`/`programName`, the installed copy, is moved into place last, after
// every other entry, so it never exists beside a half-unpacked bundle. A failed or cancelled call
// removes its temporary files. Succeeds once every entry was written.
Result<void> unpackBundle(const std::filesystem::path& bundle, const std::filesystem::path& folder,
                          const std::string& programName, const UnpackListener& listener);

}  // namespace orvane

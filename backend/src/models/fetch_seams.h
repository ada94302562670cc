#pragma once
// What the model fetch asks of the machine, replaceable so tests can make a disk full or small.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "models/model_fetch.h"

namespace orvane::backend::models {

struct FetchSeams {
  // The file actually opened to write a part file (tests: /dev/full).
  std::function<std::filesystem::path(const std::filesystem::path& part)> partFile;
  // Free bytes on the disk holding a folder.
  std::function<std::uint64_t(const std::filesystem::path& folder)> freeBytes;
};

Result<std::filesystem::path> fetchModelWith(const ModelRequest& request, const FetchProgress& progress,
                                             const std::atomic<bool>* cancel, const FetchSeams& seams);

}  // namespace orvane::backend::models

#pragma once
// Deleting the downloaded speech backend.
#include <filesystem>

#include "bridge/outcome.h"

namespace orvane {

// Null when the folder is gone (or never existed), else the failure text. What was deleted
// before a failure stays deleted.
Outcome removeBackendFolder(const std::filesystem::path& folder);

}  // namespace orvane

#pragma once
// Deleting the downloaded speech backend.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "result/result.h"

namespace orvane {

// Null once the folder is gone (or never existed). What was deleted before a failure stays deleted.
Result<nlohmann::json> removeBackendFolder(const std::filesystem::path& folder);

}  // namespace orvane

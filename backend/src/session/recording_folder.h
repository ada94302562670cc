#pragma once
// A new folder for one recording's files: <root>/<date_time>, or <date_time>-2, -3 … when taken.
#include <chrono>
#include <filesystem>
#include <string>

namespace orvane::backend {

struct FolderOrError {
  std::filesystem::path folder;
  std::string error;
};

FolderOrError makeRecordingFolder(const std::filesystem::path& root, std::chrono::system_clock::time_point when);

}  // namespace orvane::backend

#pragma once
// Where the downloaded speech backend lives under the application data directory. Starting and
// installing the backend both read these, so they can never disagree.
#include <filesystem>
#include <string>

#include "paths/paths.h"

namespace orvane::platform {

inline std::filesystem::path backendFolderIn(const std::filesystem::path& appData) {
  return appData / "python_backend";
}

struct BackendLocations {
  std::filesystem::path folder;         // the backend folder
  std::filesystem::path installedCopy;  // the program the shell starts from that folder
  std::filesystem::path tempBundle;     // the bundle while it downloads and unpacks
};

inline BackendLocations backendLocationsIn(const std::filesystem::path& appData,
                                           const std::string& programName = programFileName("python_backend")) {
  const std::filesystem::path folder = backendFolderIn(appData);
  return {folder, folder / programName, folder / "backend_bundle.tmp.zip"};
}

}  // namespace orvane::platform

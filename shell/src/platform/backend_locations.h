#pragma once
// Where the downloaded speech backend lives under the application data directory, and where it
// keeps recordings. Starting, installing and playing all read these, so they can never disagree.
#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.h"

namespace orvane::platform {

inline std::filesystem::path backendFolderIn(const std::filesystem::path& appData) {
  return appData / "python_backend";
}

// Where the speech backend writes its recordings, one folder per recording below it; the page may
// play audio from nowhere else.
inline std::filesystem::path recordingsFolderIn(const std::filesystem::path& appData) {
  return appData / "recordings";
}

// The folders the page may read recordings from (none without an application data directory).
inline std::vector<std::filesystem::path> appRecordingsFolders() {
  const auto appData = appDataDir();
  if (!appData) return {};
  return {recordingsFolderIn(appData.value())};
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

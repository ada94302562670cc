#include "session/recording_folder.h"

#include "session/local_time.h"

namespace orvane::backend {
namespace fs = std::filesystem;

FolderOrError makeRecordingFolder(const fs::path& root, std::chrono::system_clock::time_point when) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return {{}, "Could not create the recordings folder " + root.string() + ": " + ec.message()};
  const std::string stamp = folderStamp(when);
  for (int n = 1; n < 1000; ++n) {
    fs::path folder = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    // create_directory reports an existing folder as not created, so two recordings never share one.
    if (fs::create_directory(folder, ec)) return {folder, {}};
    if (ec) return {{}, "Could not create the recording folder " + folder.string() + ": " + ec.message()};
  }
  return {{}, "Could not find a free folder name under " + root.string()};
}

}  // namespace orvane::backend

#pragma once
// A fresh private folder in the system's temporary folder.
#include <filesystem>
#include <string_view>

namespace orvane::backend {

// A new folder named `prefix` and a random part, made for this process alone (mkdtemp; on
// Windows CreateDirectoryW in GetTempPath2W's folder, or GetTempPathW's before Windows 11).
// Empty when none could be made.
std::filesystem::path makeTempFolder(std::string_view prefix);

// A temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix) : path_(makeTempFolder(prefix)) {}
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::backend

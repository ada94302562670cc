#pragma once
// One repository's place in the model folder: its commits' folders, which of them are complete,
// and the commit each revision was last found at. The file system is the only state.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/hub_api.h"
#include "result/result.h"

namespace orvane::backend::models {

class ModelStore {
 public:
  // `repo` must be a checked repository id.
  ModelStore(std::filesystem::path root, const std::string& repo);

  std::filesystem::path snapshot(const std::string& commit) const;
  // Held by the process downloading into the repository's folder.
  std::filesystem::path lockFile() const { return folder_ / "download.lock"; }
  // The commit a revision names: itself when it is a commit id, else the one remembered for it.
  std::optional<std::string> commitOf(const std::string& revision) const;
  Result<void> remember(const std::string& revision, const std::string& commit) const;
  // Whether the commit's folder holds every wanted file (every file of the commit when `wanted` is
  // empty) as checked, still at its checked size.
  bool complete(const std::string& commit, const std::vector<std::string>& wanted) const;
  // Records these files as checked, beside those recorded before; `all` says they are the whole
  // commit.
  Result<void> markComplete(const std::string& commit, const std::vector<RepoFile>& files, bool all) const;

 private:
  std::filesystem::path folder_;
};

// Renames `from` over `to`, also where the platform will not rename over an existing file.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Writes a small file whole or not at all: into a temporary beside it, then renamed over it.
Result<void> writeFileAtomically(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::backend::models

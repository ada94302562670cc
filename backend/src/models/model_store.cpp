#include "models/model_store.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "models/repo_path.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace orvane::backend::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::optional<std::string> readSmallFile(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(openFile(path, "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, n);
    if (text.size() > (16u << 20)) return std::nullopt;
  }
  return text;
}

json readMarker(const fs::path& path) {
  const auto text = readSmallFile(path);
  json marker = text ? json::parse(*text, nullptr, false) : json();
  if (!marker.is_object() || !marker.contains("files") || !marker["files"].is_object()) return json::object();
  return marker;
}

}  // namespace

ModelStore::ModelStore(fs::path root, const std::string& repo) : folder_(below(root, repo)) {}

fs::path ModelStore::snapshot(const std::string& commit) const { return folder_ / commit; }

std::optional<std::string> ModelStore::commitOf(const std::string& revision) const {
  if (isCommitId(revision)) return revision;
  auto text = readSmallFile(folder_ / "refs" / revision);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (!isCommitId(*text)) return std::nullopt;
  return text;
}

Result<void> ModelStore::remember(const std::string& revision, const std::string& commit) const {
  if (isCommitId(revision)) return {};
  return writeFileAtomically(folder_ / "refs" / revision, commit + "\n");
}

bool ModelStore::complete(const std::string& commit, const std::vector<std::string>& wanted) const {
  const json marker = readMarker(folder_ / (commit + ".complete"));
  const json& files = marker.value("files", json::object());
  if (files.empty()) return false;
  std::vector<std::string> needed = wanted;
  if (needed.empty()) {
    if (!marker.value("all", false)) return false;
    for (const auto& [path, size] : files.items()) needed.push_back(path);
  }
  const fs::path folder = snapshot(commit);
  for (const std::string& path : needed) {
    auto it = files.find(path);
    if (it == files.end() || !it->is_number_unsigned() || !unsafeRepoPathReason(path).empty()) return false;
    std::error_code ec;
    if (fs::file_size(below(folder, path), ec) != it->get<std::uint64_t>() || ec) return false;
  }
  return true;
}

Result<void> ModelStore::markComplete(const std::string& commit, const std::vector<RepoFile>& files, bool all) const {
  const fs::path path = folder_ / (commit + ".complete");
  json marker = readMarker(path);
  if (!marker.contains("files")) marker["files"] = json::object();
  for (const RepoFile& file : files) marker["files"][file.path] = file.size;
  marker["all"] = all || marker.value("all", false);
  return writeFileAtomically(path, marker.dump(1) + "\n");
}

void replaceFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
  fs::rename(from, to, ec);
  if (ec) {
    // Windows will not rename over an existing file.
    fs::remove(to, ec);
    fs::rename(from, to, ec);
  }
}

Result<void> writeFileAtomically(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temporary = path;
  temporary += ".new";
  {
    std::unique_ptr<std::FILE, FileCloser> file(openFile(temporary, "wb"));
    bool written = file && std::fwrite(content.data(), 1, content.size(), file.get()) == content.size();
    written = file && std::fclose(file.release()) == 0 && written;
    if (!written) {
      const std::string why = std::generic_category().message(errno);
      fs::remove(temporary, ec);
      return Failure{"The model folder's file " + utf8Of(path) + " could not be written (" + why + ")."};
    }
  }
  replaceFile(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return Failure{"The model folder's file " + utf8Of(path) + " could not be written (" + ec.message() + ")."};
  }
  return {};
}

}  // namespace orvane::backend::models

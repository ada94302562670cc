#include "app/download_ledger.h"

#include <system_error>

#include "app/download_names.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
std::string utf8(const std::u8string& s) { return std::string(s.begin(), s.end()); }

// The path as the user's platform writes it (backslashes on Windows), in UTF-8.
EventPayload describe(std::uint64_t id, const std::string& suggestedName, const fs::path& path) {
  EventPayload p;
  p["id"] = id;
  p["suggestedName"] = suggestedName;
  p["fileName"] = utf8(path.filename().u8string());
  p["path"] = utf8(fs::path(path).make_preferred().u8string());
  return p;
}

const char* endText(DownloadEnd end) {
  switch (end) {
    case DownloadEnd::Completed: return "completed";
    case DownloadEnd::Cancelled: return "cancelled";
    case DownloadEnd::Interrupted: return "interrupted";
  }
  return "interrupted";
}
}  // namespace

DownloadLedger::Started DownloadLedger::begin(const fs::path& folder, const std::string& suggestedName) {
  const std::uint64_t id = nextId_++;
  fs::path path = uniqueDownloadPath(folder, suggestedName, paths_);
  inFlight_[id] = {suggestedName, path};
  paths_.insert(path);
  events_.send(kDownloadStartedEvent, describe(id, suggestedName, path));
  return {id, path};
}

void DownloadLedger::finish(std::uint64_t id, DownloadEnd end, const std::string& reason, const fs::path& path) {
  auto it = inFlight_.find(id);
  if (it == inFlight_.end()) return;  // told once only
  Entry entry = std::move(it->second);
  inFlight_.erase(it);
  paths_.erase(entry.path);
  const fs::path written = path.empty() ? entry.path : path;
  if (end == DownloadEnd::Completed) {
    std::error_code sizeError, timeError;
    const auto size = fs::file_size(written, sizeError);
    const auto modified = fs::last_write_time(written, timeError);
    if (!sizeError && !timeError) completed_[id] = {written, size, modified};
    else failed_.insert(id);
  } else {
    failed_.insert(id);
  }
  EventPayload p = describe(id, entry.suggestedName, written);
  p["state"] = endText(end);
  p["error"] = end == DownloadEnd::Completed ? std::string() : reason;
  events_.send(kDownloadFinishedEvent, p);
}

Result<fs::path> DownloadLedger::completedFile(std::uint64_t id) const {
  if (inFlight_.count(id)) return Failure{"The file is still being written; try again in a moment."};
  if (failed_.count(id)) return Failure{"That download did not complete, so there is no file to open."};
  auto it = completed_.find(id);
  if (it == completed_.end()) return Failure{"Only a file this app saved since it started can be opened from here."};
  const Written& w = it->second;
  const std::string shown = utf8(fs::path(w.path).make_preferred().u8string());
  std::error_code ec;
  const auto status = fs::symlink_status(w.path, ec);
  if (ec || !fs::exists(status)) return Failure{"The file " + shown + " is no longer there; it was moved or deleted."};
  std::error_code sizeError, timeError;
  const auto size = fs::file_size(w.path, sizeError);
  const auto modified = fs::last_write_time(w.path, timeError);
  if (!fs::is_regular_file(status) || sizeError || timeError || size != w.size || modified != w.modified)
    return Failure{"The file " + shown + " has been replaced or changed since it was saved; open it from its folder instead."};
  return w.path;
}

}  // namespace orvane

#include "app/download_ledger.h"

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
  EventPayload p = describe(id, entry.suggestedName, path.empty() ? entry.path : path);
  p["state"] = endText(end);
  p["error"] = end == DownloadEnd::Completed ? std::string() : reason;
  events_.send(kDownloadFinishedEvent, p);
}

}  // namespace orvane

#pragma once
// The page's downloads while they are written, and the events that tell the page where each one
// went: `download-started` when the file's name is fixed, `download-finished` when it has been
// written or has failed. Both carry the same `id` (in the order the page asked) and the page's
// `suggestedName`, so that the page can tell its own downloads apart, also two of the same name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/event_sink.h"

namespace orvane {

inline constexpr const char* kDownloadStartedEvent = "download-started";
inline constexpr const char* kDownloadFinishedEvent = "download-finished";

enum class DownloadEnd { Completed, Cancelled, Interrupted };

class DownloadLedger {
 public:
  explicit DownloadLedger(EventSink& events) : events_(events) {}

  struct Started {
    std::uint64_t id;
    std::filesystem::path path;
  };

  // A new download: its path in `folder` (never an existing file, nor one still being written),
  // announced with `download-started`.
  Started begin(const std::filesystem::path& folder, const std::string& suggestedName);

  // The download has ended; `path` is where the engine wrote it (empty: where begin() put it);
  // `reason` says why it failed. Announced with `download-finished`.
  void finish(std::uint64_t id, DownloadEnd end, const std::string& reason = {},
              const std::filesystem::path& path = {});

 private:
  struct Entry {
    std::string suggestedName;
    std::filesystem::path path;
  };
  EventSink& events_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Entry> inFlight_;
  std::set<std::filesystem::path> paths_;
};

}  // namespace orvane

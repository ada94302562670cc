#pragma once
// The page's downloads while they are written, and the events that tell the page where each one
// went: `download-started` when the file's name is fixed, `download-finished` when it has been
// written or has failed. Both carry the same `id` (in the order the page asked) and the page's
// `suggestedName`, so that the page can tell its own downloads apart, also two of the same name.
// The files written remain known by their ids for the rest of the run, so that the page can have
// one opened by its id and never by a path of its choosing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/event_sink.h"
#include "result/result.h"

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

  // The file a download of this run wrote, while it is still the file written then. Refused with
  // a text for the user: an unknown id, a download still being written or one that failed, and a
  // file since deleted or replaced.
  Result<std::filesystem::path> completedFile(std::uint64_t id) const;

 private:
  struct Entry {
    std::string suggestedName;
    std::filesystem::path path;
  };
  EventSink& events_;
  std::uint64_t nextId_ = 1;
  struct Written {
    std::filesystem::path path;
    std::uintmax_t size;
    std::filesystem::file_time_type modified;
  };
  std::map<std::uint64_t, Entry> inFlight_;
  std::map<std::uint64_t, Written> completed_;
  std::set<std::uint64_t> failed_;
  std::set<std::filesystem::path> paths_;
};

}  // namespace orvane

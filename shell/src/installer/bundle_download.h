#pragma once
// Streaming the backend bundle from its address into a file, chunk by chunk.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result/result.h"

namespace orvane {

inline constexpr const char* kBundleUserAgent = "Orvane AI/1.0";

struct DownloadListener {
  // The file was created for a successful response; `total` is the body's announced length.
  std::function<void(std::optional<std::uint64_t> total)> started;
  // One more chunk of `bytes` is completely in the file.
  std::function<void(std::size_t bytes)> wrote;
  // Asked while the transfer runs (also while it waits for data); true ends it with kDownloadCancelled.
  std::function<bool()> cancelled;
};

inline constexpr const char* kDownloadCancelled = "Download cancelled";

// One GET (redirects followed, http and https only). The file is created only once a 2xx
// response arrives, replacing an earlier one. Succeeds once the whole body is in the file.
Result<void> downloadToFile(const std::string& url, const std::filesystem::path& file,
                            const DownloadListener& listener);

}  // namespace orvane

#include "installer/backend_install.h"

#include <system_error>

#include "installer/bundle_download.h"
#include "installer/program_search.h"
#include "installer/sha256_file.h"
#include "installer/unpack_bundle.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Copies the program found elsewhere in the folder to the installed copy's place.
std::optional<std::string> placeProgram(const platform::BackendLocations& where) {
  const std::string programName = where.installedCopy.filename().string();
  const ProgramSearch search = findProgram(where.folder, programName);
  if (!search.error.empty()) return search.error;
  if (!search.found) return std::nullopt;  // reported by the caller as "not found"
  std::error_code ec;
  fs::copy_file(*search.found, where.installedCopy, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(where.installedCopy, fs::status(*search.found, ec).permissions(), ec);
  if (ec) return "Failed to place backend exe: " + ec.message();
  return std::nullopt;
}

}  // namespace

Outcome installBackend(const platform::BackendLocations& where, const std::string& bundleUrl,
                       const std::string& bundleSha256, EventSink& events, const ProgressClock& now,
                       const CancelCheck& cancelled) {
  if (entryExists(where.installedCopy)) return Outcome::ok();
  if (!isSha256Hex(bundleSha256)) return Outcome::fail(kMalformedDigestMessage);

  std::error_code ec;
  fs::create_directories(where.folder, ec);
  if (ec) return Outcome::fail("Failed to create install dir " + where.folder.string() + ": " + ec.message());

  ProgressThrottle throttle(now);
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  auto emit = [&](const EventPayload& payload) {
    events.emit(kInstallProgressEvent, payload);
    throttle.restart();
  };

  auto abandon = [&](const char* text) {
    fs::remove(where.tempBundle, ec);
    fs::remove(where.installedCopy, ec);  // it did not exist when this call began
    return Outcome::fail(text);
  };

  DownloadListener download;
  download.cancelled = cancelled;
  download.started = [&](std::optional<std::uint64_t> length) {
    total = length;
    emit(downloadingPayload(downloaded, total));
  };
  download.wrote = [&](std::size_t bytes) {
    downloaded = saturatingAdd(downloaded, bytes);
    if (throttle.due() || (total && downloaded >= *total)) emit(downloadingPayload(downloaded, total));
  };
  if (auto failed = downloadToFile(bundleUrl, where.tempBundle, download)) {
    if (*failed == kDownloadCancelled) return abandon(kDownloadCancelled);
    return Outcome::fail(*failed);
  }
  emit(downloadedPayload(downloaded, total));

  const DigestOrError digest = sha256OfFile(where.tempBundle);
  if (!digest.ok()) return Outcome::fail("Failed to read the downloaded backend bundle: " + digest.error);
  if (!sameDigest(digest.hex, bundleSha256)) {
    fs::remove(where.tempBundle, ec);
    return Outcome::fail(kDigestMismatchMessage);
  }

  const std::string programName = where.installedCopy.filename().string();
  UnpackListener unpack;
  unpack.cancelled = cancelled;
  unpack.started = [&](std::size_t) { throttle.restart(); };
  unpack.fileWritten = [&](std::size_t current, std::size_t entries) {
    if (throttle.due() || current == entries) emit(extractingPayload(current, entries));
  };
  if (auto failed = unpackBundle(where.tempBundle, where.folder, programName, unpack)) {
    if (*failed == kUnpackCancelled) return abandon(kUnpackCancelled);
    return Outcome::fail(*failed);
  }

  if (!entryExists(where.installedCopy))
    if (auto failed = placeProgram(where)) return Outcome::fail(*failed);

  fs::remove(where.tempBundle, ec);  // a leftover file only costs space; the next install replaces it

  if (!entryExists(where.installedCopy))
    return Outcome::fail("Backend install completed but " + programName + " was not found under " +
                         where.folder.string());
  emit(completePayload());
  return Outcome::ok();
}

}  // namespace orvane

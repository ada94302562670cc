/*
 * Brings the backend program to its installed place. The bundle is downloaded to a temporary file,
 * its SHA-256 digest is compared with the expected one, and only a match is unpacked into the
 * install folder. If unpacking did not put the program at its installed path, it is searched for
 * in that folder and copied there. Progress events share one throttle across download and
 * unpacking, and a cancellation in the download, digest or unpacking step goes through one common
 * cleanup.
 */
#include "installer/backend_install.h"

#include <system_error>

#include "installer/bundle_download.h"
#include "installer/program_search.h"
#include "installer/sha256_file.h"
#include "installer/unpack_bundle.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following links, so a link whose target is gone still counts
// as existing.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Copies the program found elsewhere in the folder to the installed copy's place, through a
// temporary name: the installed copy only ever appears whole.
Result<void> placeProgram(const platform::BackendLocations& where) {
  const std::string programName = where.installedCopy.filename().string();
  const Result<std::optional<fs::path>> found = findProgram(where.folder, programName);
  if (!found) return found.failure();
  if (!found.value()) return {};  // reported by the caller as "not found"
  const fs::path& program = *found.value();
  // The temporary name lies in the install folder, next to the program's usual place, so the final
  // step can be a rename instead of a second copy.
  const fs::path partial = where.folder / ("." + programName + ".placing");
  std::error_code ec;
  // A partial copy left by an interrupted run is overwritten. Each later step runs only while `ec`
  // is clear, so the first error is the one reported.
  fs::copy_file(program, partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(partial, fs::status(program, ec).permissions(), ec);
  if (!ec) fs::rename(partial, where.installedCopy, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return Failure{"Failed to place backend exe: " + ec.message()};
  }
  return {};
}

}  // namespace

Result<nlohmann::json> installBackend(const platform::BackendLocations& where, const std::string& bundleUrl,
                                      const std::string& bundleSha256, EventSink& events, const ProgressClock& now,
                                      const CancelCheck& cancelled) {
  if (entryExists(where.installedCopy)) return nullptr;
  // Checked before the folder is created or anything is downloaded, so a malformed digest leaves
  // the disk untouched.
  if (!isSha256Hex(bundleSha256)) return Failure{kMalformedDigestMessage};

  std::error_code ec;
  fs::create_directories(where.folder, ec);
  if (ec) return Failure{"Failed to create install dir " + where.folder.string() + ": " + ec.message()};

  ProgressThrottle throttle(now);
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  // Each event sent restarts the throttle, so the waiting time counts from the last report,
  // whichever phase sent it.
  auto report = [&](const EventPayload& payload) {
    events.send(kInstallProgressEvent, payload);
    throttle.restart();
  };

  auto abandon = [&](const char* text) {
    fs::remove(where.tempBundle, ec);
    fs::remove(where.installedCopy, ec);  // it did not exist when this call began
    return Failure{text};
  };

  DownloadListener download;
  download.cancelled = cancelled;
  download.started = [&](std::optional<std::uint64_t> length) {
    total = length;
    report(downloadingPayload(downloaded, total));
  };
  download.wrote = [&](std::size_t bytes) {
    downloaded = saturatingAdd(downloaded, bytes);
    // With a known total of 1000, the chunk that brings the count to 1000 is reported even when
    // the throttle is not due. Without a total only the throttle decides.
    if (throttle.due() || (total && downloaded >= *total)) report(downloadingPayload(downloaded, total));
  };
  // Inside this `if`, `downloaded` is the call's result and hides the byte counter of the same
  // name; the report after it uses the counter again.
  if (auto downloaded = downloadToFile(bundleUrl, where.tempBundle, download); !downloaded) {
    if (downloaded.error() == kDownloadCancelled) return abandon(kDownloadCancelled);
    return downloaded.failure();
  }
  report(downloadedPayload(downloaded, total));

  const Result<std::string> digest = sha256OfFile(where.tempBundle, cancelled);
  // A cancellation during the digest check is returned with the same text as one during unpacking.
  if (!digest && digest.error() == kDigestCancelled) return abandon(kUnpackCancelled);
  if (!digest) return Failure{"Failed to read the downloaded backend bundle: " + digest.error()};
  if (!sameDigest(digest.value(), bundleSha256)) {
    fs::remove(where.tempBundle, ec);
    return Failure{kDigestMismatchMessage};
  }

  const std::string programName = where.installedCopy.filename().string();
  UnpackListener unpack;
  unpack.cancelled = cancelled;
  unpack.started = [&](std::size_t) { throttle.restart(); };
  unpack.fileWritten = [&](std::size_t current, std::size_t entries) {
    if (throttle.due() || current == entries) report(extractingPayload(current, entries));
  };
  if (auto unpacked = unpackBundle(where.tempBundle, where.folder, programName, unpack); !unpacked) {
    if (unpacked.error() == kUnpackCancelled) return abandon(kUnpackCancelled);
    return unpacked.failure();
  }

  if (!entryExists(where.installedCopy))
    if (auto placed = placeProgram(where); !placed) return placed.failure();

  fs::remove(where.tempBundle, ec);  // a leftover file only costs space; the next install replaces it

  if (!entryExists(where.installedCopy))
    return Failure{"Backend install completed but " + programName + " was not found under " +
                   where.folder.string()};
  report(completePayload());
  return nullptr;
}

}  // namespace orvane

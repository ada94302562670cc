#include "installer/unpack_bundle.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/file_stream.h"
#include "installer/entry_names.h"
#include "installer/zip_archive.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBufferSize = 8192;

// The permission bits to give an unpacked file, if any. Only the rwx bits are taken: setuid,
// setgid and sticky never come from a download. Links are written as plain files, so their
// mode (usually 0777) does not apply.
std::optional<fs::perms> permissionsFor(const zip::EntryInfo& info, const std::string& programName) {
  constexpr uint32_t kTypeMask = 0170000, kLink = 0120000;
  if (info.unixMode && (*info.unixMode & kTypeMask) != kLink && (*info.unixMode & 0777) != 0)
    return static_cast<fs::perms>(*info.unixMode & 0777);
  const std::vector<std::string> components = entryPathComponents(info.rawName);
  if (!components.empty() && components.back() == programName) return static_cast<fs::perms>(0755);
  return std::nullopt;
}

Result<void> createFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Failure{"Failed to create dir " + path.string() + ": " + ec.message()};
  return {};
}

Result<void> writeEntry(zip::EntryReader& reader, const fs::path& out) {
  // Never write through a link that happens to sit where the entry goes.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(out, ec))) fs::remove(out, ec);

  FileHandle file = openFile(out, "wb");
  if (!file) return Failure{"Failed to write file " + out.string() + ": " + lastErrorText()};

  unsigned char buffer[kCopyBufferSize];
  for (;;) {
    const std::ptrdiff_t n = reader.read(buffer, sizeof buffer);
    if (n < 0) return Failure{"Failed to extract " + out.string() + ": " + reader.error()};
    if (n == 0) break;
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), file.get()) != static_cast<std::size_t>(n))
      return Failure{"Failed to extract " + out.string() + ": " + lastErrorText()};
  }
  if (std::fclose(file.release()) != 0) return Failure{"Failed to extract " + out.string() + ": " + lastErrorText()};
  return {};
}

}  // namespace

Result<void> unpackBundle(const fs::path& bundle, const fs::path& folder, const std::string& programName,
                          const UnpackListener& listener) {
  // The reader only says "not a zip"; a file that cannot be opened at all gets its own message.
  if (!openFile(bundle, "rb")) return Failure{"Failed to open zip: " + lastErrorText()};
  Result<std::unique_ptr<zip::ZipArchive>> opened = zip::ZipArchive::open(bundle);
  if (!opened) return Failure{"Invalid zip: " + opened.error()};
  const std::unique_ptr<zip::ZipArchive> archive = std::move(opened).value();

  // An empty archive still has one step, which fails on opening its first entry.
  const std::size_t total = std::max<std::size_t>(archive->entryCount(), 1);
  if (listener.started) listener.started(total);

  for (std::size_t index = 0; index < total; ++index) {
    if (listener.cancelled && listener.cancelled()) return Failure{kUnpackCancelled};
    Result<std::unique_ptr<zip::EntryReader>> reader = archive->openEntry(index);
    if (!reader) return Failure{"Zip read error: " + reader.error()};
    const zip::EntryInfo& info = *archive->entry(index);

    const fs::path out = entryOutputPath(folder, info.rawName);
    if (isFolderEntry(info.rawName)) {
      if (auto made = createFolder(out); !made) return made;
      continue;
    }
    if (out.has_parent_path())
      if (auto made = createFolder(out.parent_path()); !made) return made;
    if (auto written = writeEntry(*reader.value(), out); !written) return written;
#ifndef _WIN32
    if (const auto perms = permissionsFor(info, programName)) {
      std::error_code ec;
      fs::permissions(out, *perms, fs::perm_options::replace, ec);
      if (ec) return Failure{"Failed to write file " + out.string() + ": " + ec.message()};
    }
#else
    (void)programName;
#endif
    if (listener.fileWritten) listener.fileWritten(index + 1, total);
  }
  return {};
}

}  // namespace orvane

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

constexpr std::size_t kCopyBufferSize = 65536;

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

// An entry is written under this name beside its place and moved there once complete, so a kill
// mid-entry never leaves a truncated file under the entry's own name.
fs::path partialPathFor(const fs::path& out) {
  fs::path name(".");
  name += out.filename();  // native text: any name the system accepts
  name += ".unpacking";
  return out.parent_path() / name;
}

void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Copies the entry into `partial`, asking `cancelled` between reads so that one large entry never
// holds up a cancel. The caller moves the finished file into place.
Result<void> writePartial(zip::EntryReader& reader, const fs::path& partial, const fs::path& out,
                          const std::function<bool()>& cancelled) {
  // Never write through a link that happens to sit where the file goes.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(partial, ec))) fs::remove(partial, ec);

  FileHandle file = openFile(partial, "wb");
  if (!file) return Failure{"Failed to write file " + out.string() + ": " + lastErrorText()};

  std::vector<unsigned char> buffer(kCopyBufferSize);
  for (;;) {
    if (cancelled && cancelled()) return Failure{kUnpackCancelled};
    const std::ptrdiff_t n = reader.read(buffer.data(), buffer.size());
    if (n < 0) return Failure{"Failed to extract " + out.string() + ": " + reader.error()};
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), file.get()) != static_cast<std::size_t>(n))
      return Failure{"Failed to extract " + out.string() + ": " + lastErrorText()};
  }
  if (std::fclose(file.release()) != 0) return Failure{"Failed to extract " + out.string() + ": " + lastErrorText()};
  return {};
}

Result<void> moveIntoPlace(const fs::path& partial, const fs::path& out) {
  std::error_code ec;
  // A link at the entry's place is replaced itself, never followed.
  fs::rename(partial, out, ec);
  if (ec) return Failure{"Failed to write file " + out.string() + ": " + ec.message()};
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

  // The program at its installed place is what makes the backend count as installed: it is put
  // there last, once every other entry is in place.
  const fs::path installedCopy = folder / programName;
  std::optional<fs::path> heldProgram;
  auto fail = [&](Result<void> failure) {
    if (heldProgram) removeQuietly(*heldProgram);
    return failure;
  };

  for (std::size_t index = 0; index < total; ++index) {
    if (listener.cancelled && listener.cancelled()) return fail(Failure{kUnpackCancelled});
    Result<std::unique_ptr<zip::EntryReader>> reader = archive->openEntry(index);
    if (!reader) return fail(Failure{"Zip read error: " + reader.error()});
    const zip::EntryInfo& info = *archive->entry(index);

    const fs::path out = entryOutputPath(folder, info.rawName);
    if (isFolderEntry(info.rawName)) {
      if (auto made = createFolder(out); !made) return fail(made);
      continue;
    }
    if (out.has_parent_path())
      if (auto made = createFolder(out.parent_path()); !made) return fail(made);
    const fs::path partial = partialPathFor(out);
    if (auto written = writePartial(*reader.value(), partial, out, listener.cancelled); !written) {
      removeQuietly(partial);
      return fail(written);
    }
#ifndef _WIN32
    if (const auto perms = permissionsFor(info, programName)) {
      std::error_code ec;
      fs::permissions(partial, *perms, fs::perm_options::replace, ec);
      if (ec) {
        removeQuietly(partial);
        return fail(Failure{"Failed to write file " + out.string() + ": " + ec.message()});
      }
    }
#endif
    if (out == installedCopy) {
      heldProgram = partial;
    } else if (auto moved = moveIntoPlace(partial, out); !moved) {
      removeQuietly(partial);
      return fail(moved);
    }
    if (listener.fileWritten) listener.fileWritten(index + 1, total);
  }
  if (heldProgram)
    if (auto moved = moveIntoPlace(*heldProgram, installedCopy); !moved) return fail(moved);
  return {};
}

}  // namespace orvane

/*
 * Opens a zip file by working back from its end: locateDirectory() finds the end record, takes the
 * ZIP64 values instead when a locator is present, and checks the directory's bounds. open() then
 * walks the central headers through a FileRegion and keeps one EntryInfo per entry, so a single
 * damaged header refuses the whole archive. openEntry() later reads the entry's local header to
 * find where its data starts. The file stream is shared with the entry readers, so a read has to
 * seek first.
 */
#include "installer/zip_archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "installer/codecs/decoder.h"
#include "installer/file_region.h"
#include "installer/zip_entry_reader.h"
#include "installer/zip_format.h"

namespace orvane::zip {

namespace {

// Where the central directory is, as the end records tell it.
struct Directory {
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t end = 0;  // where the records after the directory begin
};

// Clears the stream's state before seeking, since a short read would otherwise block later seeks.
// Fewer bytes than asked for counts as failure.
bool readAt(std::ifstream& file, uint64_t offset, unsigned char* out, std::size_t size) {
  file.clear();
  file.seekg(std::streamoff(offset));
  file.read(reinterpret_cast<char*>(out), std::streamsize(size));
  return std::size_t(file.gcount()) == size;
}

// The last end-of-central-directory record whose comment fits in the file, or -1.
int64_t findEndRecord(const std::vector<unsigned char>& tail) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (tail.size() < kEndOfDirSize) return -1;
  // Runs from the last position where a whole record fits down to 0; the decrement inside the
  // condition lets index 0 be tried without the counter passing below it.
  for (std::size_t i = tail.size() - kEndOfDirSize + 1; i-- > 0;) {
    if (le32(&tail[i]) != kEndOfDirSig) continue;
    // The signature bytes can turn up by chance, for instance inside the comment, so a match whose
    // comment would run past the file's end is passed over. Bytes left over after the comment are
    // tolerated.
    if (i + kEndOfDirSize + le16(&tail[i + 20]) <= tail.size()) return int64_t(i);
  }
  return -1;
}

Result<Directory> locateDirectory(std::ifstream& file, uint64_t fileSize) {
  Directory dir;
  if (fileSize == 0)
    return Failure{"not a zip archive (the file is empty)"};
  if (fileSize < kEndOfDirSize)
    return Failure{"not a zip archive (the file is too small)"};
  // The comment's length is a 16-bit field, so the end record cannot start further back than this.
  const uint64_t tailSize = std::min<uint64_t>(fileSize, kEndOfDirSize + 0xFFFF);
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(file, fileSize - tailSize, tail.data(), tail.size()))
    return Failure{"reading the archive failed"};
  const int64_t found = findEndRecord(tail);
  if (found < 0)
    return Failure{"not a zip archive (no end of central directory record)"};
  const unsigned char* eocd = &tail[std::size_t(found)];
  // Turns the index within the tail into a file offset: a tail that starts at 1000 with the record
  // at index 50 gives 1050.
  const uint64_t eocdOffset = fileSize - tailSize + uint64_t(found);
  uint32_t disk = le16(eocd + 4), dirDisk = le16(eocd + 6);
  uint64_t entriesHere = le16(eocd + 8);
  dir.entries = le16(eocd + 10);
  dir.size = le32(eocd + 12);
  dir.offset = le32(eocd + 16);
  dir.end = eocdOffset;

  // ZIP64: a locator right before the end record points at the 64-bit end record.
  if (eocdOffset >= kZip64LocatorSize) {
    std::array<unsigned char, kZip64LocatorSize> loc{};
    if (!readAt(file, eocdOffset - kZip64LocatorSize, loc.data(), loc.size()))
      return Failure{"reading the archive failed"};
    if (le32(loc.data()) == kZip64LocatorSig) {
      const uint64_t recordOffset = le64(loc.data() + 8);
      std::array<unsigned char, kZip64EndOfDirSize> rec{};
      // The order matters: the first test keeps the subtraction in the second from wrapping, and
      // the file is read only once the record is known to fit before the locator.
      if (recordOffset > eocdOffset - kZip64LocatorSize ||
          eocdOffset - kZip64LocatorSize - recordOffset < kZip64EndOfDirSize ||
          !readAt(file, recordOffset, rec.data(), rec.size()) || le32(rec.data()) != kZip64EndOfDirSig)
        return Failure{"the ZIP64 end of central directory record is missing or damaged"};
      disk = le32(rec.data() + 16);
      dirDisk = le32(rec.data() + 20);
      entriesHere = le64(rec.data() + 24);
      dir.entries = le64(rec.data() + 32);
      dir.size = le64(rec.data() + 40);
      dir.offset = le64(rec.data() + 48);
      // With ZIP64 the directory has to end before the 64-bit record, which comes earlier in the
      // file than the plain end record.
      dir.end = recordOffset;
    }
  }

  if (disk != 0 || dirDisk != 0 || entriesHere != dir.entries)
    return Failure{"archives split into several parts are not supported"};
  // Written as a subtraction because offset plus size could wrap. With the end at 1000 and an
  // offset of 900, a size of 100 passes and 101 is refused.
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset)
    return Failure{"the central directory (offset " + std::to_string(dir.offset) + ", " + std::to_string(dir.size) +
                   " bytes) lies past the end of the archive"};
  // Every central header takes at least its fixed part, so a count the directory cannot hold is a lie.
  if (dir.entries > dir.size / kCentralHeaderSize)
    return Failure{"the central directory (" + std::to_string(dir.size) + " bytes) is too small for the " +
                   std::to_string(dir.entries) + " entries it claims"};
  return dir;
}

// Applies the ZIP64 extra field: the 64-bit values of exactly those fields saturated in the header.
bool applyZip64Extra(const unsigned char* extra, std::size_t size, EntryInfo& info) {
  const bool bigUncompressed = info.uncompressedSize == 0xFFFFFFFFu;
  const bool bigCompressed = info.compressedSize == 0xFFFFFFFFu;
  const bool bigOffset = info.localHeaderOffset == 0xFFFFFFFFu;
  std::size_t pos = 0;
  // Each extra field is a 2-byte id and a 2-byte length followed by its data. A remainder too
  // short for that header is ignored, while a length running past the end is damage.
  while (pos + 4 <= size) {
    const uint16_t id = le16(extra + pos), len = le16(extra + pos + 2);
    pos += 4;
    if (len > size - pos) return false;
    if (id == kZip64ExtraId) {
      const unsigned char* field = extra + pos;
      std::size_t left = len;
      auto take = [&](uint64_t& value) {
        if (left < 8) return false;
        value = le64(field);
        field += 8;
        left -= 8;
        return true;
      };
      // The values are stored in this fixed order and unsaturated ones are left out, so the order
      // of these calls must not change. If only the offset is saturated, the first 8 bytes are the
      // offset.
      if (bigUncompressed && !take(info.uncompressedSize)) return false;
      if (bigCompressed && !take(info.compressedSize)) return false;
      if (bigOffset && !take(info.localHeaderOffset)) return false;
      return true;
    }
    pos += len;
  }
  // Saturated fields without a ZIP64 field are taken as they stand: 0xFFFFFFFF is a valid size.
  return true;
}

std::string entryLabel(std::size_t index, const EntryInfo& info) {
  return "entry " + std::to_string(index) + " (" + quotedName(info.rawName) + ")";
}

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::filesystem::path& path) {
  // Reset so that the message below cannot pick up an error left by an earlier call.
  errno = 0;
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*file)
    return Failure{"cannot open " + path.string() + (errno ? std::string(": ") + std::strerror(errno) : std::string())};
  file->seekg(0, std::ios::end);
  const auto end = file->tellg();
  if (end < 0) return Failure{"reading the archive failed"};
  const uint64_t fileSize = uint64_t(end);

  const Result<Directory> located = locateDirectory(*file, fileSize);
  if (!located) return located.failure();
  const Directory& dir = located.value();

  std::unique_ptr<ZipArchive> archive(new ZipArchive());
  archive->fileSize_ = fileSize;
  archive->centralDirOffset_ = dir.offset;

  // Gets its own reference to the stream; file itself is moved into the archive only after the
  // directory has been read.
  FileRegion cd(file, dir.offset, dir.size, dir.end);
  std::vector<unsigned char> extra;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    const auto shortDirectory = [&] {
      return Failure{"the central directory ends after " + std::to_string(i) + " of the " +
                     std::to_string(dir.entries) + " entries it claims"};
    };
    std::array<unsigned char, kCentralHeaderSize> h{};
    if (!cd.readExact(h.data(), h.size())) return shortDirectory();
    if (le32(h.data()) != kCentralHeaderSig)
      return Failure{"central directory entry " + std::to_string(i) + " is damaged"};
    EntryInfo info;
    const uint16_t madeBy = le16(h.data() + 4);
    info.flags = le16(h.data() + 8);
    info.method = le16(h.data() + 10);
    info.crc32 = le32(h.data() + 16);
    info.compressedSize = le32(h.data() + 20);
    info.uncompressedSize = le32(h.data() + 24);
    const uint16_t nameLen = le16(h.data() + 28), extraLen = le16(h.data() + 30), commentLen = le16(h.data() + 32);
    const uint32_t external = le32(h.data() + 38);
    info.localHeaderOffset = le32(h.data() + 42);
    // The high byte of madeBy names the host system, and the upper half of the external attributes
    // is a Unix mode only for that host. 0x81ED0000 gives 0100755, a regular file with rwxr-xr-x.
    if ((madeBy >> 8) == kUnixHost) info.unixMode = external >> 16;

    info.rawName.resize(nameLen);
    // The buffer is reused between entries, so it must be resized each time for its size to match
    // this entry's extra field.
    extra.resize(extraLen);
    if (!cd.readExact(reinterpret_cast<unsigned char*>(info.rawName.data()), nameLen) ||
        !cd.readExact(extra.data(), extraLen) || !cd.skip(commentLen))
      return shortDirectory();
    // Must come before the offset check below, which needs the real 64-bit offset rather than the
    // saturated placeholder.
    if (!applyZip64Extra(extra.data(), extra.size(), info))
      return Failure{"central directory entry " + std::to_string(i) + " has a damaged ZIP64 field"};
    // The whole fixed local header has to fit before the central directory. The first comparison
    // keeps the subtraction from wrapping.
    if (info.localHeaderOffset >= dir.offset || dir.offset - info.localHeaderOffset < kLocalHeaderSize)
      return Failure{entryLabel(std::size_t(i), info) + " lies past the end of the archive data"};
    archive->entries_.push_back(std::move(info));
  }
  if (!cd.error().empty()) return Failure{cd.error()};
  archive->file_ = std::move(file);
  return archive;
}

std::size_t ZipArchive::entryCount() const { return entries_.size(); }

const EntryInfo* ZipArchive::entry(std::size_t index) const {
  // The pointer refers into the archive's own list, so it must not be used after the archive is
  // destroyed.
  return index < entries_.size() ? &entries_[index] : nullptr;
}

Result<std::unique_ptr<EntryReader>> ZipArchive::openEntry(std::size_t index) {
  // An empty archive fails here for index 0, which is how unpackBundle() comes to report one as an
  // error.
  if (index >= entries_.size())
    return Failure{"entry " + std::to_string(index) + " does not exist (the archive has " +
                   std::to_string(entries_.size()) + " entries)"};
  const EntryInfo& info = entries_[index];
  if (info.encrypted()) return Failure{entryLabel(index, info) + " is encrypted"};
  const auto unsupported = [&] {
    return Failure{entryLabel(index, info) + " uses unsupported compression method " + std::to_string(info.method)};
  };
  // Tested before the file is touched, so an unsupported method is reported as such even if the
  // local header is damaged too.
  if (!methodSupported(info.method)) return unsupported();
  std::array<unsigned char, kLocalHeaderSize> h{};
  if (!readAt(*file_, info.localHeaderOffset, h.data(), h.size()) || le32(h.data()) != kLocalHeaderSig)
    return Failure{entryLabel(index, info) + " has a damaged local header"};
  // Sizes and CRC come from the central directory, which stays right when the local header
  // defers them to a data descriptor.
  const uint64_t dataStart = info.localHeaderOffset + kLocalHeaderSize + le16(h.data() + 26) + le16(h.data() + 28);
  // The name and extra lengths are taken from the local header because its extra field may differ
  // in length from the central one. Data starting exactly at the directory is accepted, as happens
  // when the last entry is empty.
  if (dataStart > centralDirOffset_) return Failure{entryLabel(index, info) + " has a damaged local header"};
  auto reader = makeEntryReader(file_, info, dataStart, centralDirOffset_);
  // A missing reader is reported in the same words as a method refused above.
  if (!reader) return unsupported();
  return reader;
}

}  // namespace orvane::zip

#pragma once
// Reads the backend bundle: a zip archive whose entries may use any of the methods the bundle
// tools produce. The central directory is read once; entries are then streamed through a fixed
// buffer, so memory stays the same whatever an entry's or the archive's size.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"

namespace orvane::zip {

struct EntryInfo {
  std::string rawName;                 // the name bytes exactly as stored (may contain NUL)
  uint16_t method = 0;                 // compression method number from the central directory
  uint16_t flags = 0;                  // general-purpose bit flags
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;
  std::optional<uint32_t> unixMode;    // st_mode bits when the archive was made on a Unix host
  bool encrypted() const { return flags & 1u; }
};

// Streams one entry's uncompressed bytes. Memory stays bounded whatever the entry's size.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Fills up to `size` bytes. Returns the count (0 at the end of the entry, reached only after the
  // CRC-32 and the uncompressed size were checked), or -1 with error() set: corrupt data, CRC mismatch,
  // more or fewer bytes than the header declares, read failure, truncated archive.
  virtual std::ptrdiff_t read(unsigned char* out, std::size_t size) = 0;
  virtual const std::string& error() const = 0;
};

class ZipArchive {
 public:
  // Reads the end-of-central-directory record (and ZIP64 records) and the whole central directory
  // (entry metadata only). A failure's text is what follows "Invalid zip: ": not a zip, truncated,
  // lying counts, offsets past the end, ...
  static Result<std::unique_ptr<ZipArchive>> open(const std::filesystem::path& file);

  std::size_t entryCount() const;
  // nullptr when index >= entryCount().
  const EntryInfo* entry(std::size_t index) const;

  // Opens entry `index` for reading: checks index range, encryption, supported method, reads and checks
  // the local header. A failure's text is what follows "Zip read error: ", e.g.
  // "entry 0 does not exist (the archive has 0 entries)", "entry 3 (\"a.bin\") is encrypted",
  // "entry 2 (\"x\") uses unsupported compression method 99".
  // Only one entry reader at a time per archive is required; a reader may outlive its archive.
  Result<std::unique_ptr<EntryReader>> openEntry(std::size_t index);

  // The archive file's size in bytes.
  uint64_t fileSize() const { return fileSize_; }

 private:
  ZipArchive() = default;

  std::shared_ptr<std::ifstream> file_;
  uint64_t fileSize_ = 0;
  uint64_t centralDirOffset_ = 0;  // entry data must lie before this
  std::vector<EntryInfo> entries_;
};

// The methods openEntry can decode: stored, deflate, Deflate64, bzip2, LZMA, Zstandard, XZ.
bool methodSupported(uint16_t method);

}  // namespace orvane::zip

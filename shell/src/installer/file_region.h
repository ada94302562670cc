#pragma once
// A byte range of the archive file, read through one fixed buffer. Several regions may share
// the file; each seeks to its own place before reading.
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "installer/codecs/byte_stream.h"

namespace orvane::zip {

class FileRegion : public ByteStream {
 public:
  // Bytes [start, start + length); nothing at or past `limit` is read (the archive's data ends
  // there), so a length that reaches beyond it fails when reading gets there.
  FileRegion(std::shared_ptr<std::ifstream> file, uint64_t start, uint64_t length, uint64_t limit);

  std::ptrdiff_t read(unsigned char* out, std::size_t size) override;
  const std::string& error() const override { return error_; }

  // Exactly `size` bytes, or false (with error() set when the region failed, not merely ended).
  bool readExact(unsigned char* out, std::size_t size);
  bool skip(uint64_t count);
  uint64_t consumed() const { return consumed_; }

 private:
  bool fill();

  std::shared_ptr<std::ifstream> file_;
  uint64_t next_;       // file offset of the next byte to load into the buffer
  uint64_t left_;       // region bytes not yet loaded
  uint64_t limit_;
  uint64_t consumed_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t bufPos_ = 0;
  std::size_t bufEnd_ = 0;
  std::string error_;
  bool failed_ = false;
};

}  // namespace orvane::zip

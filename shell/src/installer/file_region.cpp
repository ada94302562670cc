/*
 * Hands out one bounded stretch of a shared file stream through a buffer. The reading and skipping
 * methods drain the buffer and call fill() when it is empty; fill() seeks to the region's own
 * offset before loading, because another region may have moved the stream. After a failed load,
 * failed_ stays set and later loads are refused.
 */
#include "installer/file_region.h"

#include <algorithm>
#include <cstring>

namespace orvane::zip {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

FileRegion::FileRegion(std::shared_ptr<std::ifstream> file, uint64_t start, uint64_t length, uint64_t limit)
    : file_(std::move(file)), next_(start), left_(length), limit_(limit), buffer_(kBufferSize) {}

bool FileRegion::fill() {
  if (failed_) return false;
  bufPos_ = bufEnd_ = 0;
  if (left_ == 0) return false;
  // Bytes are still owed but the limit is reached. With 100 bytes left and 40 before the limit,
  // the loads bring 40 at most, then this branch fails.
  if (next_ >= limit_) {
    failed_ = true;
    error_ = "the archive ends before the data it declares";
    return false;
  }
  const auto want = std::size_t(std::min<uint64_t>({left_, limit_ - next_, buffer_.size()}));
  // An earlier short read leaves the stream's fail bit set, and the seek would then do nothing.
  file_->clear();
  file_->seekg(std::streamoff(next_));
  file_->read(reinterpret_cast<char*>(buffer_.data()), std::streamsize(want));
  const auto got = std::size_t(file_->gcount());
  if (got == 0) {
    failed_ = true;
    error_ = file_->bad() ? "reading the archive failed" : "the archive ends before the data it declares";
    return false;
  }
  bufEnd_ = got;
  next_ += got;
  left_ -= got;
  return true;
}

std::ptrdiff_t FileRegion::read(unsigned char* out, std::size_t size) {
  if (bufPos_ == bufEnd_ && !fill()) return failed_ ? -1 : 0;
  const std::size_t n = std::min(size, bufEnd_ - bufPos_);
  std::memcpy(out, buffer_.data() + bufPos_, n);
  bufPos_ += n;
  consumed_ += n;
  return std::ptrdiff_t(n);
}

bool FileRegion::readExact(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const auto n = read(out, size);
    if (n <= 0) return false;
    out += n;
    size -= std::size_t(n);
  }
  return true;
}

bool FileRegion::skip(uint64_t count) {
  while (count > 0) {
    if (bufPos_ == bufEnd_ && !fill()) return false;
    const auto n = std::size_t(std::min<uint64_t>(count, bufEnd_ - bufPos_));
    bufPos_ += n;
    consumed_ += n;
    count -= n;
  }
  return true;
}

}  // namespace orvane::zip

/*
 * Copies the next unread bytes and advances; with 2 bytes left, asking for 4 returns 2, then 0.
 */
#include "installer/codecs/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace orvane::zip {

std::ptrdiff_t MemoryStream::read(unsigned char* out, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - pos_);
  std::memcpy(out, bytes_.data() + pos_, n);
  pos_ += n;
  return std::ptrdiff_t(n);
}

}  // namespace orvane::zip

#pragma once
// Picks the decoder for a zip compression method.
#include <cstdint>
#include <memory>

#include "installer/codecs/byte_stream.h"

namespace orvane::zip {

enum Method : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct DecoderParams {
  uint16_t method = kStored;
  uint16_t flags = 0;               // general-purpose bits; LZMA reads bit 1 (end marker present)
  uint64_t uncompressedSize = 0;    // where LZMA without an end marker stops
};

// A decoder reading its compressed bytes from `source` (which must outlive it), or nullptr when
// the method is not one we decode.
std::unique_ptr<ByteStream> makeDecoder(const DecoderParams& params, ByteStream& source);

}  // namespace orvane::zip

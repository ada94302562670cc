#pragma once
// The decoders that wrap a packaged codec library, one .cpp each.
#include <cstdint>
#include <memory>

#include "installer/codecs/byte_stream.h"

namespace orvane::zip {

std::unique_ptr<ByteStream> makeStoredDecoder(ByteStream& source);
std::unique_ptr<ByteStream> makeDeflateDecoder(ByteStream& source);
std::unique_ptr<ByteStream> makeBzip2Decoder(ByteStream& source);
// The zip form of LZMA: a 4-byte version/size header, 5 property bytes, then raw LZMA data that
// either ends with an end marker or stops at the uncompressed size.
std::unique_ptr<ByteStream> makeLzmaDecoder(ByteStream& source, bool endMarker, uint64_t uncompressedSize);
std::unique_ptr<ByteStream> makeXzDecoder(ByteStream& source);
std::unique_ptr<ByteStream> makeZstdDecoder(ByteStream& source);

}  // namespace orvane::zip

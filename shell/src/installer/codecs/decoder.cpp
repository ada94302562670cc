/*
 * Maps a zip method number to a new decoder over the caller's source, and answers separately
 * whether a number has one. The two switches list the same methods and must change together, or a
 * method reported as supported would get nullptr.
 */
#include "installer/codecs/decoder.h"

#include "installer/codecs/deflate64.h"
#include "installer/codecs/library_decoders.h"
#include "installer/zip_archive.h"

namespace orvane::zip {

namespace {
constexpr uint16_t kLzmaEndMarkerFlag = 1u << 1;
}

std::unique_ptr<ByteStream> makeDecoder(const DecoderParams& params, ByteStream& source) {
  switch (params.method) {
    case kStored: return makeStoredDecoder(source);
    case kDeflate: return makeDeflateDecoder(source);
    case kDeflate64: return std::make_unique<Deflate64Inflater>(source);
    case kBzip2: return makeBzip2Decoder(source);
    // With flags 0x0802 the mask leaves 2, which converts to true; the size then only caps the
    // dictionary.
    case kLzma: return makeLzmaDecoder(source, params.flags & kLzmaEndMarkerFlag, params.uncompressedSize);
    case kZstd: return makeZstdDecoder(source);
    case kXz: return makeXzDecoder(source);
    default: return nullptr;
  }
}

bool methodSupported(uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz: return true;
    default: return false;
  }
}

}  // namespace orvane::zip

// LZMA (zip method 14) and XZ (method 95), both through liblzma.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "installer/codecs/library_decoders.h"
#include "installer/codecs/push_decoder.h"

namespace orvane::zip {

namespace {

// Larger dictionaries are refused instead of allocated: the sizes come from the archive.
constexpr uint64_t kMaxDictionary = uint64_t{128} << 20;
constexpr uint64_t kXzMemoryLimit = kMaxDictionary + (uint64_t{32} << 20);

class LibLzmaDecoder : public PushDecoder {
 public:
  using PushDecoder::PushDecoder;
  ~LibLzmaDecoder() override { lzma_end(&z_); }

 protected:
  // One lzma_code call; `outSize` already limited by the caller where needed.
  Step code(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize, bool inputEnded) {
    Step s;
    const lzma_ret rc =
        callCodec(z_, in, inSize, out, outSize, s, [&] { return lzma_code(&z_, inputEnded ? LZMA_FINISH : LZMA_RUN); });
    s.ended = rc == LZMA_STREAM_END;
    switch (rc) {
      case LZMA_OK:
      case LZMA_STREAM_END:
      case LZMA_BUF_ERROR:  // no progress; the caller's loop decides what that means
        break;
      case LZMA_MEM_ERROR: s.error = "out of memory while decoding LZMA data"; break;
      case LZMA_MEMLIMIT_ERROR: s.error = "the LZMA data needs too much memory to decode"; break;
      case LZMA_FORMAT_ERROR: s.error = "the data is not in the XZ format"; break;
      case LZMA_OPTIONS_ERROR: s.error = "the LZMA data uses unsupported options"; break;
      default: s.error = "the LZMA data is corrupt"; break;
    }
    return s;
  }

  lzma_stream z_ = LZMA_STREAM_INIT;
};

class XzDecoder : public LibLzmaDecoder {
 public:
  explicit XzDecoder(ByteStream& source) : LibLzmaDecoder(source) {
    if (lzma_stream_decoder(&z_, kXzMemoryLimit, 0) != LZMA_OK) failSetup("the XZ decoder could not start");
  }

 protected:
  Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
            bool inputEnded) override {
    return code(in, inSize, out, outSize, inputEnded);
  }
};

class ZipLzmaDecoder : public LibLzmaDecoder {
 public:
  ZipLzmaDecoder(ByteStream& source, bool endMarker, uint64_t uncompressedSize)
      : LibLzmaDecoder(source), endMarker_(endMarker), left_(uncompressedSize) {}
  // left_ counts down only without an end marker; with one it stays the declared size.

 protected:
  static constexpr std::size_t kHeaderSize = 9;  // version (2), properties size (2), properties (5)

  Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
            bool inputEnded) override {
    Step s;
    // Without an end marker the data simply stops at the declared size.
    if (!endMarker_ && left_ == 0) {
      s.ended = true;
      return s;
    }
    if (headerHave_ < kHeaderSize) {
      const std::size_t n = std::min(inSize, kHeaderSize - headerHave_);
      std::memcpy(header_ + headerHave_, in, n);
      headerHave_ += n;
      s.consumed = n;
      if (headerHave_ == kHeaderSize) s.error = start();
      return s;
    }
    if (!endMarker_) outSize = std::size_t(std::min<uint64_t>(outSize, left_));
    s = code(in, inSize, out, outSize, inputEnded);
    if (!endMarker_) left_ -= s.produced;
    return s;
  }

 private:
  const char* start() {
    if (header_[2] != 5 || header_[3] != 0) return "the LZMA header is damaged";
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header_ + 4, 5) != LZMA_OK)
      return "the LZMA properties are invalid";
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // A dictionary larger than the entry is never used past the entry's size (output beyond the
    // declared size fails either way).
    if (options->dict_size > std::max<uint64_t>(left_, LZMA_DICT_SIZE_MIN))
      options->dict_size = uint32_t(std::max<uint64_t>(left_, LZMA_DICT_SIZE_MIN));
    const char* error = nullptr;
    if (options->dict_size > kMaxDictionary) error = "the LZMA data needs too much memory to decode";
    else if (lzma_raw_decoder(&z_, filters) != LZMA_OK) error = "the LZMA decoder could not start";
    std::free(options);
    return error;
  }

  bool endMarker_;
  uint64_t left_;
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerHave_ = 0;
};

}  // namespace

std::unique_ptr<ByteStream> makeLzmaDecoder(ByteStream& source, bool endMarker, uint64_t uncompressedSize) {
  return std::make_unique<ZipLzmaDecoder>(source, endMarker, uncompressedSize);
}

std::unique_ptr<ByteStream> makeXzDecoder(ByteStream& source) { return std::make_unique<XzDecoder>(source); }

}  // namespace orvane::zip

#include <zstd.h>
#include <zstd_errors.h>

#include "installer/codecs/library_decoders.h"
#include "installer/codecs/push_decoder.h"

namespace orvane::zip {

namespace {

// The library's default window limit (128 MiB) stays in force: a frame asking for more is refused
// rather than allocated.
class ZstdDecoder : public PushDecoder {
 public:
  explicit ZstdDecoder(ByteStream& source) : PushDecoder(source), z_(ZSTD_createDStream()) {
    if (!z_) failSetup("the Zstandard decoder could not start");
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(z_); }

 protected:
  Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
            bool inputEnded) override {
    if (inSize == 0 && inputEnded) {
      // Frames may follow one another; the data is whole only when the last one was.
      Step s;
      if (frameComplete_ && sawFrame_) s.ended = true;
      else s.error = "the Zstandard data ends too early";
      return s;
    }
    ZSTD_inBuffer input{in, inSize, 0};
    ZSTD_outBuffer output{out, outSize, 0};
    const std::size_t rc = ZSTD_decompressStream(z_, &output, &input);
    Step s{input.pos, output.pos, false, nullptr};
    if (ZSTD_isError(rc)) {
      s.error = ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge
                    ? "the Zstandard data needs too large a window"
                    : "the Zstandard data is corrupt";
      return s;
    }
    sawFrame_ = true;
    frameComplete_ = rc == 0;
    return s;
  }

 private:
  ZSTD_DStream* z_;
  bool frameComplete_ = false;
  bool sawFrame_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> makeZstdDecoder(ByteStream& source) { return std::make_unique<ZstdDecoder>(source); }

}  // namespace orvane::zip

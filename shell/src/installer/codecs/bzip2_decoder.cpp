/*
 * Adapts libbz2 to the push decoder base class: each step passes one input and one output buffer
 * to the library and turns its return code into an end mark or an error text.
 */
#include <bzlib.h>

#include "installer/codecs/library_decoders.h"
#include "installer/codecs/push_decoder.h"

namespace orvane::zip {

namespace {

class Bzip2Decoder : public PushDecoder {
 public:
  explicit Bzip2Decoder(ByteStream& source) : PushDecoder(source) {
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) failSetup("the bzip2 decoder could not start");
    else ready_ = true;
  }
  ~Bzip2Decoder() override {
    // Only a stream whose initialisation succeeded may be ended, so a failed setup skips this.
    if (ready_) BZ2_bzDecompressEnd(&bz_);
  }

 protected:
  Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize, bool) override {
    Step s;
    const int rc = callCodec(bz_, in, inSize, out, outSize, s, [this] { return BZ2_bzDecompress(&bz_); });
    // BZ_OK sets neither the end mark nor an error.
    s.ended = rc == BZ_STREAM_END;
    if (rc == BZ_MEM_ERROR) s.error = "out of memory while decoding bzip2 data";
    else if (rc != BZ_OK && rc != BZ_STREAM_END) s.error = "the bzip2 data is corrupt";
    return s;
  }

 private:
  bz_stream bz_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> makeBzip2Decoder(ByteStream& source) { return std::make_unique<Bzip2Decoder>(source); }

}  // namespace orvane::zip

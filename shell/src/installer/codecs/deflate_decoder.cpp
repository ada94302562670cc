/*
 * Inflates raw deflate data with zlib, one inflate call per step, while the base class's read loop
 * supplies the input and acts on the counts, end and error each step reports.
 */
#include <zlib.h>

#include "installer/codecs/library_decoders.h"
#include "installer/codecs/push_decoder.h"

namespace orvane::zip {

namespace {

class DeflateDecoder : public PushDecoder {
 public:
  explicit DeflateDecoder(ByteStream& source) : PushDecoder(source) {
    // Negative window bits select raw deflate; zip entries carry no zlib header or checksum.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) failSetup("the deflate decoder could not start");
    else ready_ = true;
  }
  ~DeflateDecoder() override {
    if (ready_) inflateEnd(&z_);
  }

 protected:
  Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize, bool) override {
    Step s;
    const int rc = callCodec(z_, in, inSize, out, outSize, s, [this] { return inflate(&z_, Z_NO_FLUSH); });
    s.ended = rc == Z_STREAM_END;
    // Z_BUF_ERROR sets no error here: it means no progress, which read() judges from the zero
    // counts.
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) s.error = "the deflate data is corrupt";
    else if (rc == Z_MEM_ERROR) s.error = "out of memory while inflating";
    return s;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> makeDeflateDecoder(ByteStream& source) { return std::make_unique<DeflateDecoder>(source); }

}  // namespace orvane::zip

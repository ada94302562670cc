#include "installer/codecs/library_decoders.h"

namespace orvane::zip {

namespace {

// Stored entries are their own bytes; the entry reader checks how many.
class StoredDecoder : public ByteStream {
 public:
  explicit StoredDecoder(ByteStream& source) : source_(source) {}
  std::ptrdiff_t read(unsigned char* out, std::size_t size) override { return source_.read(out, size); }
  const std::string& error() const override { return source_.error(); }

 private:
  ByteStream& source_;
};

}  // namespace

std::unique_ptr<ByteStream> makeStoredDecoder(ByteStream& source) { return std::make_unique<StoredDecoder>(source); }

}  // namespace orvane::zip

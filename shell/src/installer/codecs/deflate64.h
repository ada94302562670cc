#pragma once
// Inflater for Deflate64 (zip method 9): deflate with a 64 KiB window, length code 285 meaning
// 3 plus 16 extra bits, and distance codes 30 and 31. No packaged library decodes it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "installer/codecs/byte_stream.h"

namespace orvane::zip {

class Deflate64Inflater : public ByteStream {
 public:
  explicit Deflate64Inflater(ByteStream& source);
  ~Deflate64Inflater() override;

  std::ptrdiff_t read(unsigned char* out, std::size_t size) override;
  const std::string& error() const override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace orvane::zip

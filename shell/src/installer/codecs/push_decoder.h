#pragma once
// Common loop for the library codecs, which take input and output buffers per call: feeds them
// from the source through one fixed input buffer and turns "no progress" into an error, so a
// damaged stream can never spin.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "installer/codecs/byte_stream.h"

namespace orvane::zip {

class PushDecoder : public ByteStream {
 public:
  explicit PushDecoder(ByteStream& source);

  std::ptrdiff_t read(unsigned char* out, std::size_t size) final;
  const std::string& error() const final { return error_; }

 protected:
  struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool ended = false;       // the compressed stream is complete
    const char* error = nullptr;
  };
  // One call into the codec. `inputEnded` says no input follows what is given.
  virtual Step step(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
                    bool inputEnded) = 0;

  // For codecs whose stream has next_in/avail_in/next_out/avail_out (zlib, bzip2, liblzma): points
  // it at the buffers, runs `code`, notes in `step` what it took and gave, and returns its result.
  template <typename Stream, typename Code>
  static auto callCodec(Stream& z, const unsigned char* in, std::size_t inSize, unsigned char* out,
                        std::size_t outSize, Step& step, Code code) {
    using InCount = decltype(z.avail_in);
    using OutCount = decltype(z.avail_out);
    z.next_in = reinterpret_cast<decltype(z.next_in)>(const_cast<unsigned char*>(in));
    z.avail_in = InCount(std::min<std::size_t>(inSize, std::numeric_limits<InCount>::max()));
    z.next_out = reinterpret_cast<decltype(z.next_out)>(out);
    z.avail_out = OutCount(std::min<std::size_t>(outSize, std::numeric_limits<OutCount>::max()));
    const InCount availIn = z.avail_in;
    const OutCount availOut = z.avail_out;
    const auto result = code();
    step.consumed = availIn - z.avail_in;
    step.produced = availOut - z.avail_out;
    return result;
  }

  // For codecs whose set-up can fail; the first read then reports it.
  void failSetup(std::string text);

 private:
  std::ptrdiff_t fail(std::string text);

  ByteStream& source_;
  std::vector<unsigned char> input_;
  std::size_t inPos_ = 0;
  std::size_t inEnd_ = 0;
  bool inputEnded_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace orvane::zip

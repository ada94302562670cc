/*
 * Pulls compressed bytes through one buffer and calls step() until it yields output, ends or
 * fails. A failure sticks: every later read returns -1.
 */
#include "installer/codecs/push_decoder.h"

namespace orvane::zip {

namespace {
constexpr std::size_t kInputSize = 64 * 1024;
}

PushDecoder::PushDecoder(ByteStream& source) : source_(source), input_(kInputSize) {}

void PushDecoder::failSetup(std::string text) {
  failed_ = true;
  error_ = std::move(text);
}

std::ptrdiff_t PushDecoder::fail(std::string text) {
  failed_ = true;
  error_ = std::move(text);
  return -1;
}

std::ptrdiff_t PushDecoder::read(unsigned char* out, std::size_t size) {
  if (failed_) return -1;
  if (ended_ || size == 0) return 0;
  for (;;) {
    if (inPos_ == inEnd_ && !inputEnded_) {
      const auto n = source_.read(input_.data(), input_.size());
      if (n < 0) return fail(source_.error());
      inPos_ = 0;
      inEnd_ = std::size_t(n);
      inputEnded_ = n == 0;
    }
    const Step s = step(input_.data() + inPos_, inEnd_ - inPos_, out, size, inputEnded_);
    inPos_ += s.consumed;
    // Tested before the output count, so bytes made by a failing step are not reported.
    if (s.error) return fail(s.error);
    if (s.ended) ended_ = true;
    // Final bytes are returned with ended_ already set; the next read gives 0.
    if (s.produced > 0 || ended_) return std::ptrdiff_t(s.produced);
    // A step that only consumed, such as one taking in a header, just loops again.
    if (s.consumed == 0) {
      if (inputEnded_) return fail("the compressed data ends too early");
      if (inPos_ < inEnd_) return fail("the compressed data is corrupt");
    }
  }
}

}  // namespace orvane::zip

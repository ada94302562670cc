#pragma once
// The one small interface every decoder speaks: pull bytes, learn why when it fails. Decoders
// take their compressed input from another ByteStream, so a chain of them never holds more
// than its fixed buffers.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::zip {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills up to `size` bytes (size > 0). Returns the count, 0 at the end, or -1 with error() set.
  // After the end or a failure every later call returns the same again.
  virtual std::ptrdiff_t read(unsigned char* out, std::size_t size) = 0;
  virtual const std::string& error() const = 0;
};

// Bytes already in memory, e.g. for tests and benchmarks. The bytes must outlive the stream.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::string_view bytes) : bytes_(bytes) {}
  std::ptrdiff_t read(unsigned char* out, std::size_t size) override;
  const std::string& error() const override { return error_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace orvane::zip

#pragma once
// Cuts a byte stream into lines ended by "\n", keeping at most a bounded prefix of each line, so a
// line of any length costs bounded memory. Pure.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::backend {

class LineSplitter {
 public:
  // `line` is the line without its end ("\r\n" or "\n"), cut to the limit; `length` its full length.
  using LineFn = std::function<void(std::string_view line, std::size_t length)>;

  explicit LineSplitter(std::size_t maxKept) : maxKept_(maxKept) {}
  void feed(std::string_view bytes, const LineFn& onLine);
  // The end of the stream: a last line without "\n" counts as a line.
  void finish(const LineFn& onLine);

 private:
  void emit(const LineFn& onLine);
  std::size_t maxKept_;
  std::string kept_;
  std::size_t length_ = 0;
};

}  // namespace orvane::backend

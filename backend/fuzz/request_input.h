#pragma once
// What the request parser's fuzz target does with one input, shared with the test that replays
// the inputs kept in seeds/ and regressions/. Returns a broken promise, or empty.
#include <string>
#include <string_view>

#include "protocol/line_splitter.h"
#include "protocol/request.h"

namespace orvane::backend::fuzz {

// Cuts the bytes into request lines kept up to `maxKept` bytes (the first byte chooses where the
// stream is split in two, as reads from a pipe split it) and parses each line as the backend does.
inline std::string parseRequestLines(std::string_view bytes, std::size_t maxKept) {
  std::string broken;
  const std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front()) % (bytes.size() + 1);
  LineSplitter lines(maxKept);
  std::size_t total = 0;
  auto onLine = [&](std::string_view line, std::size_t length) {
    if (line.size() > length || line.size() > maxKept) broken = "a line longer than its length or the limit";
    total += length;
    auto parsed = parseRequest(line);
    if (auto* problem = std::get_if<std::string>(&parsed)) {
      if (problem->empty()) broken = "a request refused without a reason";
      if (excerpt(line).size() > 200 + 3) broken = "an excerpt over its limit";
    }
  };
  lines.feed(bytes.substr(0, cut), onLine);
  lines.feed(bytes.substr(cut), onLine);
  lines.finish(onLine);
  if (total > bytes.size()) broken = "lines longer than the stream";
  return broken;
}

// With the backend's line limit, and with a small one so cut lines come without megabyte inputs.
inline std::string parseRequestStream(std::string_view bytes) {
  for (std::size_t limit : {std::size_t{64 * 1024 + 1}, std::size_t{16}})
    if (std::string broken = parseRequestLines(bytes, limit); !broken.empty())
      return broken + " (lines cut at " + std::to_string(limit) + " bytes)";
  return {};
}

}  // namespace orvane::backend::fuzz

#include "core/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace orvane::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence starting at p (at most n bytes available). Sets ok when it is one
// well-formed character; otherwise returns the length of its maximal subpart (at least 1).
inline std::size_t sequenceLength(const unsigned char* p, std::size_t n, bool& ok) {
  const unsigned c = p[0];
  if (c < 0x80) {
    ok = true;
    return 1;
  }
  std::size_t trail;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    trail = 1;
  } else if (c == 0xE0) {
    trail = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    trail = 2;
  } else if (c == 0xED) {
    trail = 2, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    trail = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    trail = 3;
  } else if (c == 0xF4) {
    trail = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ok = false;
    return 1;
  }
  for (std::size_t i = 1; i <= trail; ++i) {
    if (i >= n) {
      ok = false;
      return i;
    }
    const unsigned b = p[i];
    const bool fits = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      ok = false;
      return i;
    }
  }
  ok = true;
  return trail + 1;
}

// Index of the first byte at or after i that is not ASCII, skipping eight bytes at a time.
inline std::size_t skipAscii(const unsigned char* p, std::size_t n, std::size_t i) {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

inline bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the white-space character that starts at p, or 0.
std::size_t spaceAtStart(const unsigned char* p, std::size_t n) {
  if (n >= 1 && isAsciiSpace(p[0])) return 1;
  if (n >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (n >= 3) {
    const unsigned a = p[0], b = p[1], c = p[2];
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                          // U+1680
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
      return 3;                                                                 // U+2000..200A, 2028, 2029, 202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                          // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                          // U+3000
  }
  return 0;
}

// Length of the white-space character that ends at p[n-1], or 0.
std::size_t spaceAtEnd(const unsigned char* p, std::size_t n) {
  if (n >= 1 && isAsciiSpace(p[n - 1])) return 1;
  if (n >= 2 && spaceAtStart(p + n - 2, 2) == 2) return 2;
  if (n >= 3 && spaceAtStart(p + n - 3, 3) == 3) return 3;
  return 0;
}

}  // namespace

bool isValid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (true) {
    i = skipAscii(p, n, i);
    if (i >= n) return true;
    bool ok;
    i += sequenceLength(p + i, n - i, ok);
    if (!ok) return false;
  }
}

void appendLossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t runStart = 0, i = 0;
  while (true) {
    i = skipAscii(p, n, i);
    if (i >= n) break;
    bool ok;
    const std::size_t len = sequenceLength(p + i, n - i, ok);
    if (ok) {
      i += len;
      continue;
    }
    out.append(bytes.data() + runStart, i - runStart);
    out.append(kReplacement);
    i += len;
    runStart = i;
  }
  out.append(bytes.data() + runStart, n - runStart);
}

std::string_view trim(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    const std::size_t len = spaceAtStart(p + begin, end - begin);
    if (len == 0) break;
    begin += len;
  }
  while (end > begin) {
    const std::size_t len = spaceAtEnd(p + begin, end - begin);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::size_t boundaryAtOrAfter(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos < text.size() ? pos : text.size();
}

std::size_t completePrefixLength(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // A character is at most four bytes, so only the last three can belong to an unfinished one.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = p[n - back];
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const std::size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                             : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (need <= back) return n;  // ASCII, an invalid lead byte, or a finished character
    // Unfinished only when every byte so far fits, so that later bytes may still complete it.
    bool ok;
    return sequenceLength(p + n - back, back, ok) == back ? n - back : n;
  }
  return n;
}

}  // namespace orvane::utf8

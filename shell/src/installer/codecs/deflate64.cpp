#include "installer/codecs/deflate64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace orvane::zip {

namespace {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

// The window keeps the last 64 KiB of output (the farthest a distance reaches) and room for one
// round of new output plus the longest single run a round may end with, so no match or stored
// block ever has to stop half-way.
constexpr std::size_t kHistory = 65536;
constexpr std::size_t kRound = 65536;
constexpr std::size_t kLongestRun = 65538;  // a match of 3 + 65535; a stored block is shorter
constexpr std::size_t kCopySlack = 8;       // matches are copied 8 bytes at a time
constexpr std::size_t kWindowSize = kHistory + kRound + kLongestRun + kCopySlack;
constexpr std::size_t kInputSize = 32 * 1024;

constexpr int kLitLenRoot = 10;
constexpr int kDistRoot = 8;
constexpr int kCodeLenRoot = 7;
constexpr int kMaxCodeBits = 15;
constexpr int kLitLenSymbols = 288;  // 286 and 287 have codes in fixed blocks but mean nothing
constexpr int kMaxLitLenCodes = 286;
constexpr int kDistSymbols = 32;
constexpr int kCodeLenSymbols = 19;

enum Kind : uint8_t { kLiteral, kBase, kLink, kEndOfBlock, kInvalid };

// One lookup-table slot. A root slot either decodes a code of up to `root` bits or links to a
// subtable indexed by the next `extra` bits.
struct Entry {
  uint16_t value = 0;  // literal byte, length/distance base, or subtable offset
  uint8_t bits = 0;    // bits this slot consumes
  uint8_t kind = kInvalid;
  uint8_t extra = 0;   // extra bits after a base; index bits of a subtable
};

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<uint16_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, kCodeLenSymbols> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

Entry litLenSymbol(int sym) {
  if (sym < 256) return {uint16_t(sym), 0, kLiteral, 0};
  if (sym == 256) return {0, 0, kEndOfBlock, 0};
  if (sym < kMaxLitLenCodes) return {kLengthBase[sym - 257], 0, kBase, kLengthExtra[sym - 257]};
  return {};
}
Entry distSymbol(int sym) { return {kDistBase[sym], 0, kBase, kDistExtra[sym]}; }
Entry codeLenSymbol(int sym) { return {uint16_t(sym), 0, kLiteral, 0}; }

// Decodes the next code with `table` from the bits (b, c), consuming them. The caller makes sure
// enough bits are there.
inline Entry lookup(const Entry* table, uint64_t rootMask, uint64_t& b, unsigned& c) {
  Entry e = table[b & rootMask];
  if (e.kind == kLink) {
    b >>= e.bits;
    c -= e.bits;
    e = table[e.value + (b & ((1u << e.extra) - 1))];
  }
  b >>= e.bits;
  c -= e.bits;
  return e;
}

// A base plus its extra bits.
inline std::size_t withExtra(const Entry& e, uint64_t& b, unsigned& c) {
  const std::size_t value = e.value + (b & ((uint64_t{1} << e.extra) - 1));
  b >>= e.extra;
  c -= e.extra;
  return value;
}

unsigned reverseBits(unsigned code, int length) {
  unsigned out = 0;
  for (int i = 0; i < length; ++i, code >>= 1) out = (out << 1) | (code & 1u);
  return out;
}

// Builds the lookup table of the canonical code with these lengths. False when the lengths are
// over-subscribed, or incomplete other than the cases encoders do emit: no code at all (a block
// of literals only), or one lone one-bit code. Unused slots decode as invalid.
bool buildTable(const uint8_t* lengths, int count, Entry (*symbol)(int), int root, std::vector<Entry>& table) {
  std::array<int, kMaxCodeBits + 1> perLength{};
  for (int i = 0; i < count; ++i) perLength[lengths[i]]++;
  perLength[0] = 0;
  int left = 1, used = 0, longest = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - perLength[len];
    if (left < 0) return false;
    used += perLength[len];
    if (perLength[len]) longest = len;
  }
  if (left > 0 && used > 1) return false;
  if (used == 1 && longest != 1) return false;

  std::array<unsigned, kMaxCodeBits + 1> next{};
  for (unsigned code = 0, len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + unsigned(perLength[len - 1])) << 1;
    next[len] = code;
  }
  std::array<uint16_t, kLitLenSymbols> reversed{};
  for (int sym = 0; sym < count; ++sym)
    if (lengths[sym]) reversed[sym] = uint16_t(reverseBits(next[lengths[sym]]++, lengths[sym]));

  const unsigned rootSize = 1u << root, rootMask = rootSize - 1;
  table.assign(rootSize, Entry{});
  if (longest > root) {
    std::array<uint8_t, 1u << kLitLenRoot> subBits{};
    for (int sym = 0; sym < count; ++sym)
      if (lengths[sym] > root) {
        auto& b = subBits[reversed[sym] & rootMask];
        b = std::max<uint8_t>(b, uint8_t(lengths[sym] - root));
      }
    for (unsigned p = 0; p < rootSize; ++p)
      if (subBits[p]) {
        table[p] = {uint16_t(table.size()), uint8_t(root), kLink, subBits[p]};
        table.resize(table.size() + (std::size_t{1} << subBits[p]));
      }
  }
  for (int sym = 0; sym < count; ++sym) {
    const int len = lengths[sym];
    if (!len) continue;
    Entry e = symbol(sym);
    if (len <= root) {
      e.bits = uint8_t(len);
      for (unsigned i = reversed[sym]; i < rootSize; i += 1u << len) table[i] = e;
    } else {
      const Entry link = table[reversed[sym] & rootMask];
      e.bits = uint8_t(len - root);
      for (unsigned i = reversed[sym] >> root; i < (1u << link.extra); i += 1u << (len - root))
        table[link.value + i] = e;
    }
  }
  return true;
}

}  // namespace

struct Deflate64Inflater::State {
  explicit State(ByteStream& src) : source(src), window(kWindowSize), input(kInputSize) {
    std::array<uint8_t, kLitLenSymbols> lit{};
    std::fill(lit.begin(), lit.begin() + 144, 8);
    std::fill(lit.begin() + 144, lit.begin() + 256, 9);
    std::fill(lit.begin() + 256, lit.begin() + 280, 7);
    std::fill(lit.begin() + 280, lit.end(), 8);
    std::array<uint8_t, kDistSymbols> dist{};
    dist.fill(5);
    buildTable(lit.data(), kLitLenSymbols, litLenSymbol, kLitLenRoot, fixedLitLen);
    buildTable(dist.data(), kDistSymbols, distSymbol, kDistRoot, fixedDist);
  }

  ByteStream& source;
  std::vector<unsigned char> window;
  std::size_t pos = 0;      // where the next output byte goes
  std::size_t readPos = 0;  // the next byte to hand out
  std::vector<unsigned char> input;
  const unsigned char* in = nullptr;
  const unsigned char* inEnd = nullptr;
  bool inputEnded = false;

  // Bits not yet consumed, lowest first. Once the input has ended, zero bytes are appended as
  // padding (counted in padBits, always the top of the buffer) so the decoder never has to stop
  // mid-symbol; consuming any of them means the data was cut short.
  uint64_t bits = 0;
  unsigned count = 0;
  unsigned padBits = 0;

  std::vector<Entry> fixedLitLen, fixedDist, litLen, dist, codeLen;
  const Entry* activeLit = nullptr;
  const Entry* activeDist = nullptr;
  bool inBlock = false, lastBlock = false, done = false, failed = false;
  std::string error;

  // An empty reason means the input ran out; so does any failure after padding was consumed.
  bool fail(const char* why) {
    if (!failed) {
      failed = true;
      error = (!*why || padBits > count) ? "the Deflate64 data ends too early"
                                         : std::string("invalid Deflate64 data: ") + why;
    }
    return false;
  }

  bool fillInput() {
    if (inputEnded || failed) return false;
    const auto n = source.read(input.data(), input.size());
    if (n <= 0) {
      inputEnded = true;
      if (n < 0) {
        failed = true;
        error = source.error();
      }
      return false;
    }
    in = input.data();
    inEnd = in + n;
    return true;
  }

  // Leaves at least 56 bits in the buffer (padding included).
  void refill() {
    if (inEnd - in >= 8) {
      uint64_t word;
      std::memcpy(&word, in, 8);
      bits |= word << count;
      in += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count <= 56) {
      if (in == inEnd && !fillInput()) {
        // A failed source pads without end, so the next truncation check stops the decoder.
        padBits += failed ? 4096 : 8;
        count += 8;
        continue;
      }
      bits |= uint64_t(*in++) << count;
      count += 8;
    }
  }

  bool truncated() const { return padBits > count || failed; }

  uint32_t take(unsigned n) {
    if (count < n) refill();
    const auto v = uint32_t(bits & ((uint64_t{1} << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }

  Entry decode(const Entry* table, int root) {
    if (count < kMaxCodeBits) refill();
    return lookup(table, (1u << root) - 1, bits, count);
  }

  bool startBlock() {
    const uint32_t header = take(3);
    if (truncated()) return fail("");
    lastBlock = header & 1;
    switch (header >> 1) {
      case 0: return copyStored();
      case 1:
        activeLit = fixedLitLen.data();
        activeDist = fixedDist.data();
        inBlock = true;
        return true;
      case 2:
        if (!readCodes()) return false;
        activeLit = litLen.data();
        activeDist = dist.data();
        inBlock = true;
        return true;
      default: return fail("invalid block type");
    }
  }

  bool copyStored() {
    const unsigned skip = count & 7;
    bits >>= skip;
    count -= skip;
    const uint32_t len = take(16), nlen = take(16);
    if (truncated()) return fail("");
    if (len != (~nlen & 0xFFFFu)) return fail("stored block length does not match its complement");
    unsigned char* out = window.data() + pos;
    std::size_t left = len;
    // Whole bytes already in the bit buffer come first.
    while (left > 0 && count >= padBits + 8) {
      *out++ = uint8_t(bits);
      bits >>= 8;
      count -= 8;
      --left;
    }
    // The fast refill leaves look-ahead copies of unread bytes above `count`; the bytes are about
    // to be taken straight from the input, so the copies must go.
    bits &= (uint64_t{1} << count) - 1;
    while (left > 0) {
      if (count > 0 || (in == inEnd && !fillInput())) return fail("");
      const std::size_t n = std::min<std::size_t>(left, std::size_t(inEnd - in));
      std::memcpy(out, in, n);
      out += n;
      in += n;
      left -= n;
    }
    pos += len;
    return true;
  }

  bool readCodes() {
    const unsigned nLit = take(5) + 257, nDist = take(5) + 1, nCodeLen = take(4) + 4;
    if (nLit > kMaxLitLenCodes) return fail("too many literal/length codes");
    std::array<uint8_t, kCodeLenSymbols> codeLenLengths{};
    for (unsigned i = 0; i < nCodeLen; ++i) codeLenLengths[kCodeLenOrder[i]] = uint8_t(take(3));
    if (truncated()) return fail("");
    if (!buildTable(codeLenLengths.data(), kCodeLenSymbols, codeLenSymbol, kCodeLenRoot, codeLen))
      return fail("invalid code lengths code");

    std::array<uint8_t, kMaxLitLenCodes + kDistSymbols> lengths{};
    const unsigned total = nLit + nDist;
    for (unsigned i = 0; i < total;) {
      const Entry e = decode(codeLen.data(), kCodeLenRoot);
      if (truncated()) return fail("");
      if (e.kind != kLiteral) return fail("invalid code lengths code");
      if (e.value < 16) {
        lengths[i++] = uint8_t(e.value);
        continue;
      }
      uint8_t repeated = 0;
      unsigned times;
      if (e.value == 16) {
        if (i == 0) return fail("repeated code length with nothing before it");
        repeated = lengths[i - 1];
        times = 3 + take(2);
      } else if (e.value == 17) {
        times = 3 + take(3);
      } else {
        times = 11 + take(7);
      }
      if (times > total - i) return fail("too many code lengths");
      std::fill_n(lengths.begin() + i, times, repeated);
      i += times;
    }
    if (truncated()) return fail("");
    if (lengths[256] == 0) return fail("no end-of-block code");
    if (!buildTable(lengths.data(), int(nLit), litLenSymbol, kLitLenRoot, litLen))
      return fail("invalid literal/length code lengths");
    if (!buildTable(lengths.data() + nLit, int(nDist), distSymbol, kDistRoot, dist))
      return fail("invalid distance code lengths");
    return true;
  }

  // Decodes symbols of the current block until it ends or the window holds `limit` bytes.
  // Kept in locals so the compiler can hold them in registers.
  bool decodeSymbols(std::size_t limit) {
    constexpr uint64_t litMask = (1u << kLitLenRoot) - 1, distMask = (1u << kDistRoot) - 1;
    const Entry* lit = activeLit;
    const Entry* dst = activeDist;
    unsigned char* const w = window.data();
    std::size_t p = pos;
    uint64_t b = bits;
    unsigned c = count;
    auto save = [&] {
      bits = b;
      count = c;
      pos = p;
    };
    auto load = [&] {
      b = bits;
      c = count;
    };
    for (;;) {
      if (padBits > c) {
        save();
        return fail("");
      }
      if (p >= limit) break;
      if (c < 32) {
        save();
        refill();
        load();
      }
      const Entry e = lookup(lit, litMask, b, c);
      if (e.kind == kLiteral) {
        w[p++] = uint8_t(e.value);
        continue;
      }
      if (e.kind != kBase) {
        save();
        if (padBits > count) return fail("");
        if (e.kind == kEndOfBlock) {
          inBlock = false;
          return true;
        }
        return fail("invalid literal/length code");
      }
      const std::size_t len = withExtra(e, b, c);
      if (c < 29) {
        save();
        refill();
        load();
      }
      const Entry d = lookup(dst, distMask, b, c);
      if (d.kind != kBase) {
        save();
        return fail("invalid distance code");
      }
      const std::size_t distance = withExtra(d, b, c);
      if (distance > p) {
        save();
        return fail("distance too far back");
      }
      unsigned char* to = w + p;
      const unsigned char* from = to - distance;
      if (distance >= 8) {
        for (std::size_t i = 0; i < len; i += 8) std::memcpy(to + i, from + i, 8);
      } else if (distance == 1) {
        std::memset(to, *from, len);
      } else {
        for (std::size_t i = 0; i < len; ++i) to[i] = from[i];
      }
      p += len;
    }
    save();
    return true;
  }

  // Decodes until a round's worth of output is in the window or the stream ends.
  bool produce() {
    const std::size_t limit = kHistory + kRound;
    while (pos < limit) {
      if (!inBlock) {
        if (lastBlock) {
          done = true;
          return true;
        }
        if (!startBlock()) return false;
        continue;
      }
      if (!decodeSymbols(limit)) return false;
    }
    return true;
  }

  // Keeps only the history a distance can reach, once everything before it was handed out.
  void slide() {
    std::memmove(window.data(), window.data() + pos - kHistory, kHistory);
    pos = readPos = kHistory;
  }
};

Deflate64Inflater::Deflate64Inflater(ByteStream& source) : s_(std::make_unique<State>(source)) {}
Deflate64Inflater::~Deflate64Inflater() = default;

const std::string& Deflate64Inflater::error() const { return s_->error; }

std::ptrdiff_t Deflate64Inflater::read(unsigned char* out, std::size_t size) {
  State& s = *s_;
  if (s.failed) return -1;
  while (s.readPos == s.pos) {
    if (s.done || size == 0) return 0;
    if (s.pos >= kHistory + kRound) s.slide();
    if (!s.produce()) return -1;
  }
  const std::size_t n = std::min(size, s.pos - s.readPos);
  std::memcpy(out, s.window.data() + s.readPos, n);
  s.readPos += n;
  return std::ptrdiff_t(n);
}

}  // namespace orvane::zip

/*
 * Tests the Deflate64 inflater against streams built bit by bit, streams from zlib and damaged
 * data from a real archive. BitWriter packs the bits, and FixedBlock uses it to write a block
 * while working out the output that block must give. The inflate helpers then pull data from a
 * ByteStream through a Deflate64Inflater until it ends, fails or reaches a cap. Reading with
 * several output sizes, and from a source that gives one byte at a time, makes the inflater pause
 * and resume at many different points.
 */
#include "installer/codecs/deflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "installer/zip_archive.h"
#include "support/zip_builder.h"

namespace orvane::zip {
namespace {

using testing::mixedData;

// Writes deflate bit fields by hand, for streams no encoder would make.
class BitWriter {
 public:
  // Plain fields go least significant bit first...
  BitWriter& put(uint32_t value, int count) {
    // Bits above count are ignored, and a count of 0 writes nothing, which match() uses for codes
    // without extra bits.
    for (int i = 0; i < count; ++i) bit((value >> i) & 1u);
    return *this;
  }
  // ...Huffman codes most significant bit first.
  BitWriter& code(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1u);
    return *this;
  }
  // Pads with zero bits up to the next byte boundary and does nothing when already on one.
  BitWriter& align() {
    while (used_ != 0) bit(0);
    return *this;
  }
  // Stored blocks need their length fields on a byte boundary, hence the align. A second raw()
  // right after the first adds no padding.
  BitWriter& raw(std::string_view bytes) {
    align();
    bytes_ += bytes;
    return *this;
  }
  // Returns a copy with the unfinished byte padded with zeros and leaves the writer as it was, so
  // more bits can follow.
  std::string bytes() const { return used_ ? bytes_ + char(pending_) : bytes_; }

  // Fixed-block symbols.
  BitWriter& fixedLitLen(int sym) {
    // The four ranges have their own code lengths and first codes. For example 'a' is 97, giving
    // 0x30 + 97 = 0x91 in 8 bits, while the end-of-block symbol 256 becomes seven zero bits.
    if (sym < 144) return code(0x30 + sym, 8);
    if (sym < 256) return code(0x190 + sym - 144, 9);
    if (sym < 280) return code(sym - 256, 7);
    return code(0xC0 + sym - 280, 8);
  }
  BitWriter& fixedDist(int sym) { return code(sym, 5); }

 private:
  // Fills the byte from its lowest bit up. Between calls used_ stays within 0 to 7 and the bits of
  // pending_ from used_ upwards are zero, which is what makes the padding in bytes() zero.
  void bit(uint32_t b) {
    pending_ |= uint8_t(b << used_);
    if (++used_ == 8) {
      bytes_ += char(pending_);
      pending_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  uint8_t pending_ = 0;
  int used_ = 0;
};

// A fixed block together with the output it must decode to.
struct FixedBlock {
  BitWriter bits;
  std::string expected;

  FixedBlock() { bits.put(1, 1).put(1, 2); }  // final, fixed codes
  FixedBlock& literals(std::string_view text) {
    for (unsigned char c : text) bits.fixedLitLen(c);
    expected += text;
    return *this;
  }
  // A match given by its codes and extra bits; `length` and `distance` are what they mean.
  FixedBlock& match(int lenSym, int lenExtraBits, uint32_t lenExtra, std::size_t length, int distSym,
                    int distExtraBits, uint32_t distExtra, std::size_t distance) {
    bits.fixedLitLen(lenSym).put(lenExtra, lenExtraBits).fixedDist(distSym).put(distExtra, distExtraBits);
    // Copies byte by byte because a match may be longer than its distance and then reads bytes it
    // has just written: distance 1 repeats the last byte. The distance must lie between 1 and the
    // output so far, and nothing checks that length and distance agree with the codes.
    for (std::size_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
    return *this;
  }
  // Writes the end-of-block symbol, so call it once, after the last literal or match. Tests of
  // broken streams take bits.bytes() instead to leave the block open.
  std::string end() {
    bits.fixedLitLen(256);
    return bits.bytes();
  }
};

// Hands out its bytes one at a time, so every refill path of the inflater is taken.
class TrickleStream : public ByteStream {
 public:
  // Holds only a view, so the bytes must outlive the stream.
  explicit TrickleStream(std::string_view bytes) : bytes_(bytes) {}
  // Ignores the requested size and so relies on there being room for at least one byte.
  std::ptrdiff_t read(unsigned char* out, std::size_t) override {
    if (pos_ == bytes_.size()) return 0;
    *out = static_cast<unsigned char>(bytes_[pos_++]);
    return 1;
  }
  const std::string& error() const override { return error_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::string error_;
};

// ended is set only by a clean end of stream. If it is false and error is empty, the cap stopped
// the run.
struct Inflated {
  std::string data;
  std::string error;
  bool ended = false;
};

Inflated inflate(ByteStream& source, std::size_t chunk = 8192, std::size_t cap = std::size_t(-1)) {
  Deflate64Inflater inflater(source);
  Inflated out;
  std::vector<unsigned char> buffer(chunk);
  // The cap is tested before each read, so the result can exceed it by up to chunk - 1 bytes.
  while (out.data.size() < cap) {
    const auto n = inflater.read(buffer.data(), buffer.size());
    if (n < 0) {
      out.error = inflater.error();
      EXPECT_FALSE(out.error.empty());
      EXPECT_EQ(inflater.read(buffer.data(), buffer.size()), -1) << "a failed inflater stays failed";
      return out;
    }
    if (n == 0) {
      out.ended = true;
      return out;
    }
    out.data.append(reinterpret_cast<char*>(buffer.data()), std::size_t(n));
  }
  return out;
}

Inflated inflate(std::string_view stream, std::size_t chunk = 8192) {
  MemoryStream source(stream);
  return inflate(source, chunk);
}

std::string zlibRawDeflate(std::string_view data, int level, int strategy) {
  z_stream z{};
  // Negative window bits ask zlib for raw deflate data with no header or checksum, which is the
  // form the inflater reads.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, strategy), Z_OK);
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream; total_out then trims the string.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string randomBytes(std::size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// The codes that only Deflate64 has, each next to what it must mean.
TEST(Deflate64, CodesBeyondDeflateMeanWhatDeflate64Says) {
  // Longer than 65536 bytes, so that even the greatest distance below points into data already
  // written.
  const std::string history = randomBytes(70'000, 1);
  struct Case {
    const char* what;
    std::string stream;
    std::string expected;
  };
  std::vector<Case> cases;
  {
    FixedBlock b;
    // The length is 3 plus the extra bits: 1000 + 3 = 1003. Plain Deflate reads 285 as 258 with no
    // extra bits.
    b.literals("a").match(285, 16, 1000, 1003, 0, 0, 0, 1);
    cases.push_back({"length code 285 takes 16 extra bits", b.end(), b.expected});
  }
  {
    FixedBlock b;
    // 65535 + 3 = 65538 is more than the 65536 bytes a distance can span, so one match runs past a
    // whole window. The output is 1 + 2 * 65538 = 131077 bytes.
    b.literals("z").match(285, 16, 65535, 65538, 0, 0, 0, 1).match(285, 16, 65535, 65538, 0, 0, 0, 1);
    cases.push_back({"the longest matches, back to back", b.end(), b.expected});
  }
  {
    FixedBlock b;
    // Distance code 6 starts at 9, and its extra value 1 makes 10: the ten digits are repeated 500
    // times.
    b.literals("0123456789").match(285, 16, 4997, 5000, 6, 2, 1, 10);
    cases.push_back({"a long overlapping match", b.end(), b.expected});
  }
  {
    FixedBlock b;
    // Code 30 starts at 32769, so extra 5 gives 32774. Code 31 starts at 49153, and the largest
    // extra value 16383 gives 65536. Length 258 is written here as code 284 with extra 31, that is
    // 227 + 31.
    b.literals(history)
        .match(257, 0, 0, 3, 30, 14, 5, 32774)
        .match(284, 5, 31, 258, 31, 14, 16383, 65536)
        .match(285, 16, 100, 103, 31, 14, 0, 49153);
    cases.push_back({"distance codes 30 and 31 reach 64 KiB back", b.end(), b.expected});
  }
  {
    BitWriter bits;
    // The stored length is 4 and its complement 0xfffb, both low byte first. The explicit size 4
    // keeps the zero byte from cutting the string short.
    bits.put(0, 1).put(0, 2).raw(std::string("\x04\x00\xfb\xff", 4)).raw("abcd");
    // Symbol 258 is length 4 and distance code 3 is distance 4, so the match copies all of "abcd"
    // and history has to survive the change of block.
    bits.put(1, 1).put(1, 2).fixedLitLen(258).fixedDist(3).fixedLitLen(256);
    cases.push_back({"a stored block, then a fixed block reaching into it", bits.bytes(), "abcdabcd"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With a chunk of 1 a match cannot be delivered in one read, so the inflater has to remember
    // how much of it is left.
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(8192), std::size_t(1) << 20}) {
      const auto got = inflate(c.stream, chunk);
      EXPECT_EQ(got.error, "") << "chunk " << chunk;
      EXPECT_TRUE(got.ended);
      EXPECT_TRUE(got.data == c.expected) << "chunk " << chunk;
    }
    TrickleStream trickle(c.stream);
    const auto got = inflate(trickle);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.data == c.expected) << "one input byte at a time";
  }
}

// zlib streams are Deflate64 too as long as they hold no match of 258 (the one length whose code
// the two formats read differently): literal-only and stored streams qualify.
TEST(Deflate64, ReadsZlibStreamsWithoutLongMatches) {
  const std::string data = mixedData(2'000'000, 21);
  // Z_HUFFMAN_ONLY produces no matches, and level 0 only stored blocks. These hold at most 65535
  // bytes each, so the 2,000,000 bytes take at least 31 of them.
  for (auto [level, strategy] : {std::pair{9, Z_HUFFMAN_ONLY}, std::pair{0, Z_DEFAULT_STRATEGY}}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const std::string stream = zlibRawDeflate(data, level, strategy);
    const auto got = inflate(stream);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.data == data);
    TrickleStream trickle(stream);
    EXPECT_TRUE(inflate(trickle).data == data);
  }
}

TEST(Deflate64, InvalidStreamsAreRejected) {
  // A dynamic header: 257 literal/length and one distance lengths, coded with a code-lengths
  // code in which symbols 0 and 8 have one bit each ("0" and "1").
  auto dynamicHeader = [] {
    BitWriter bits;
    bits.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(1, 4);  // HLIT 257, HDIST 1, HCLEN 5
    bits.put(0, 3).put(0, 3).put(0, 3).put(1, 3).put(1, 3);  // lengths for 16, 17, 18, 0, 8
    return bits;
  };
  struct Case {
    const char* what;
    std::string stream;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty input", "", "the Deflate64 data ends too early"});
  cases.push_back({"block type 3", BitWriter().put(1, 1).put(3, 2).bytes(), "invalid block type"});
  // The complement of 0x0005 would be 0xfffa, but the length itself is repeated.
  cases.push_back({"stored length and complement disagree",
                   BitWriter().put(1, 1).put(0, 2).raw(std::string("\x05\x00\x05\x00", 4)).raw("hello").bytes(),
                   "stored block length does not match its complement"});
  cases.push_back({"stored block cut short",
                   BitWriter().put(1, 1).put(0, 2).raw(std::string("\x05\x00\xfa\xff", 4)).raw("hel").bytes(),
                   "the Deflate64 data ends too early"});
  {
    FixedBlock b;
    b.literals("ab");
    b.bits.fixedLitLen(257).fixedDist(2);  // distance 3 with 2 bytes written
    cases.push_back({"distance before the start", b.bits.bytes(), "distance too far back"});
  }
  {
    FixedBlock b;
    b.literals("ab");
    // The fixed code has bit patterns for 286 and 287 although neither symbol has a meaning, so
    // the inflater must refuse it after decoding.
    b.bits.fixedLitLen(286);
    cases.push_back({"literal/length symbol 286", b.bits.bytes(), "invalid literal/length code"});
  }
  {
    FixedBlock b;
    // Three header bits and 1000 codes of 8 bits leave 3 bits in the last byte, so five zero bits
    // of padding follow. Two more zeros made up by the inflater would complete the seven-bit
    // end-of-block code.
    b.literals(std::string(1000, 'x'));
    // The zero bits after the end would read as the end-of-block code: they must not count.
    cases.push_back({"no end of block", b.bits.bytes(), "the Deflate64 data ends too early"});
  }
  // The count is 257 + 30 = 287, one more than the 286 permitted.
  cases.push_back({"too many literal/length codes", BitWriter().put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(0, 4).bytes(),
                   "too many literal/length codes"});
  {
    BitWriter bits;
    // A count field of 15 means 15 + 4 = 19 lengths. All are set to 1, but only two codes of one
    // bit can exist.
    bits.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4);
    for (int i = 0; i < 19; ++i) bits.put(1, 3);
    cases.push_back({"over-subscribed code-lengths code", bits.bytes(), "invalid code lengths code"});
  }
  {
    BitWriter bits;
    // Four lengths follow, for symbols 16, 17, 18 and 0; only 16 and 0 get a code.
    bits.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(1, 3).put(0, 3).put(0, 3).put(1, 3);
    bits.code(1, 1).put(0, 2);  // symbol 16 ("1"; symbol 0 is "0") first
    cases.push_back({"repeat with nothing to repeat", bits.bytes(), "repeated code length with nothing before it"});
  }
  {
    BitWriter bits = dynamicHeader();
    // 256 codes of 8 bits fill the code space exactly, so the lengths are valid in themselves and
    // the missing end-of-block code is the only reason to refuse.
    for (int i = 0; i < 256; ++i) bits.code(1, 1);  // literals: length 8
    bits.code(0, 1).code(0, 1);                     // end of block and the distance: length 0
    cases.push_back({"no end-of-block code", bits.bytes(), "no end-of-block code"});
  }
  {
    BitWriter bits = dynamicHeader();
    for (int i = 0; i < 257; ++i) bits.code(1, 1);  // 257 codes of 8 bits do not fit
    bits.code(0, 1);
    cases.push_back({"over-subscribed literal/length code", bits.bytes(), "invalid literal/length code lengths"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = inflate(c.stream);
    EXPECT_FALSE(got.ended);
    EXPECT_NE(got.error.find(c.error), std::string::npos) << got.error;
  }
}

TEST(Deflate64, ASourceFailureIsPassedOn) {
  class FailingStream : public ByteStream {
   public:
    std::ptrdiff_t read(unsigned char*, std::size_t) override { return -1; }
    const std::string& error() const override { return error_; }
    // Fails on the first read, so the message can come only from the source and must reach the
    // caller unchanged.
    std::string error_ = "reading the archive failed";
  } failing;
  EXPECT_EQ(inflate(failing).error, "reading the archive failed");
}

// Random damage to real Deflate64 data: every run ends, with data or an error, and never reads
// or writes out of bounds (run under AddressSanitizer to see the latter).
TEST(Deflate64, SurvivesRandomDamage) {
  const auto fixture = std::filesystem::path(ORVANE_SOURCE_DIR) / "shell/tests/data/deflate64.zip";
  const std::string file = testing::readFile(fixture);
  auto opened = ZipArchive::open(fixture);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto archive = std::move(opened).value();
  std::vector<std::string> streams;
  // Takes the raw compressed bytes of each entry, since the damage is meant for the inflater and
  // not for the zip structure.
  for (std::size_t i = 0; i < archive->entryCount(); ++i)
    streams.push_back(testing::entryData(file, archive->entry(i)->localHeaderOffset, archive->entry(i)->compressedSize));
  std::mt19937 rng(2024);
  for (int round = 0; round < 600; ++round) {
    // Works on a copy, so damage does not build up over the rounds. The modulo operations below
    // need the stream to be non-empty.
    std::string s = streams[rng() % streams.size()];
    switch (rng() % 3) {
      case 0:
        // Flips one to four randomly chosen bits; the other cases cut the stream short or
        // overwrite one byte.
        for (int n = 1 + int(rng() % 4); n > 0; --n) s[rng() % s.size()] ^= char(1u << (rng() % 8));
        break;
      case 1: s.resize(rng() % s.size()); break;
      default: s[rng() % s.size()] = char(rng());
    }
    MemoryStream source(s);
    // The cap bounds time and memory: one fixed-code match of 8 + 16 + 5 = 29 bits can expand to
    // 65538 bytes, so damage may yield huge output.
    const auto got = inflate(source, 8192, std::size_t(4) << 20);
    // An error is not required, because damaged data can still decode to something.
    EXPECT_TRUE(got.ended || !got.error.empty() || got.data.size() >= (std::size_t(4) << 20));
  }
}

}  // namespace
}  // namespace orvane::zip

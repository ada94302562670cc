/*
 * Hands a zip entry's decoded bytes to the caller while counting them and folding them into a
 * running CRC-32. Data goes from the file region through the decoder straight into the caller's
 * buffer; when the decoder reports its end, finish() compares the totals. A failure or a finished
 * entry is final: later reads repeat that result without calling the decoder again.
 */
#include "installer/zip_entry_reader.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>

#include "installer/codecs/decoder.h"
#include "installer/file_region.h"

namespace orvane::zip {

namespace {

class CheckedEntryReader : public EntryReader {
 public:
  CheckedEntryReader(std::shared_ptr<std::ifstream> file, const EntryInfo& info, uint64_t dataStart,
                     uint64_t dataLimit)
      : region_(std::move(file), dataStart, info.compressedSize, dataLimit),
        expectedSize_(info.uncompressedSize),
        expectedCrc_(info.crc32) {
    decoder_ = makeDecoder({info.method, info.flags, info.uncompressedSize}, region_);
  }

  bool usable() const { return decoder_ != nullptr; }

  std::ptrdiff_t read(unsigned char* out, std::size_t size) override {
    if (failed_) return -1;
    // A zero-size request also returns 0, so callers need room for at least one byte to recognise
    // the real end.
    if (finished_ || size == 0) return 0;
    const auto n = decoder_->read(out, size);
    if (n < 0) return fail(decoder_->error());
    if (n == 0) return finish();
    // With 10 bytes declared, two reads of 6 bring this to 12, so the second fails although its
    // bytes are already in out.
    produced_ += uint64_t(n);
    // Stop a stream that keeps expanding as soon as it passes the declared size.
    if (produced_ > expectedSize_) return fail("the entry holds more than its declared " + sizeText(expectedSize_));
    crc_ = uInt(::crc32_z(crc_, out, std::size_t(n)));
    return n;
  }

  const std::string& error() const override { return error_; }

 private:
  static std::string sizeText(uint64_t n) { return std::to_string(n) + " bytes"; }

  std::ptrdiff_t finish() {
    // Only a shortfall can be left here, since read() refuses an excess at once.
    if (produced_ != expectedSize_)
      return fail("the entry ends after " + sizeText(produced_) + " but declares " + sizeText(expectedSize_));
    if (crc_ != expectedCrc_) {
      char text[80];
      std::snprintf(text, sizeof text, "CRC-32 mismatch (expected %08" PRIx32 ", got %08" PRIx32 ")", expectedCrc_,
                    uint32_t(crc_));
      return fail(text);
    }
    finished_ = true;
    return 0;
  }

  std::ptrdiff_t fail(std::string text) {
    failed_ = true;
    error_ = std::move(text);
    return -1;
  }

  // Declared before decoder_ so that it is destroyed after it: the decoder is given this region to
  // read from.
  FileRegion region_;
  std::unique_ptr<ByteStream> decoder_;
  uint64_t expectedSize_;
  uint32_t expectedCrc_;
  uint64_t produced_ = 0;
  uLong crc_ = ::crc32(0L, Z_NULL, 0);
  bool finished_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<EntryReader> makeEntryReader(std::shared_ptr<std::ifstream> file, const EntryInfo& info,
                                             uint64_t dataStart, uint64_t dataLimit) {
  auto reader = std::make_unique<CheckedEntryReader>(std::move(file), info, dataStart, dataLimit);
  if (!reader->usable()) return nullptr;
  return reader;
}

}  // namespace orvane::zip

#pragma once
// Test-side zip writer: builds archives in memory with any method the reader decodes, and with
// whatever lies a hostile archive may tell (names, sizes, CRCs, counts, offsets). Deflate64 has no
// writing library; its data comes in ready-made through `compressed`.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "installer/codecs/decoder.h"

namespace orvane::zip::testing {

// The method numbers under the names tests use.
inline constexpr uint16_t kMethodStored = kStored, kMethodDeflate = kDeflate, kMethodDeflate64 = kDeflate64,
                          kMethodBzip2 = kBzip2, kMethodLzma = kLzma, kMethodZstd = kZstd, kMethodXz = kXz;

// Deterministic content that compresses like real files do: runs of words, stretches of random
// bytes, zeros, and earlier pieces repeated from near and far back.
inline std::string mixedData(std::size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"speech ", "model ", "backend ", "archive ", "window ", "entry ",
                                       "stream ", "python ", "whisper ", "record\n", "the ", "of "};
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    switch (rng() % 5) {
      case 0:
      case 1:
        for (int n = int(rng() % 400); n > 0; --n) out += kWords[rng() % 12];
        break;
      case 2:
        for (int n = int(rng() % 2000); n > 0; --n) out += char(rng());
        break;
      case 3: out.append(rng() % 3000, '\0'); break;
      default:
        if (out.size() > 16) {
          const std::size_t from = rng() % out.size(), len = std::min<std::size_t>(rng() % 5000, out.size() - from);
          out.append(out, from, len);
        }
    }
  }
  out.resize(size);
  return out;
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The compressed bytes of the entry whose local header starts at `localHeaderOffset`.
inline std::string entryData(const std::string& archive, uint64_t localHeaderOffset, uint64_t compressedSize) {
  const auto* local = reinterpret_cast<const unsigned char*>(archive.data() + localHeaderOffset);
  const std::size_t start = localHeaderOffset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
  return archive.substr(start, compressedSize);
}

inline uint32_t crc32Of(std::string_view data) {
  return uint32_t(::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// The entry data as the method stores it (raw deflate; LZMA with its zip header, and with or
// without the end marker).
inline std::string compress(uint16_t method, std::string_view data, bool lzmaEndMarker = true) {
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  std::string out;
  switch (method) {
    case kMethodStored: return std::string(data);
    case kMethodDeflate: {
      z_stream z{};
      if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) break;
      out.resize(deflateBound(&z, uLong(data.size())));
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = uInt(data.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      const int rc = deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      if (rc != Z_STREAM_END) break;
      return out;
    }
    case kMethodBzip2: {
      out.resize(data.size() + data.size() / 100 + 600);
      auto size = unsigned(out.size());
      if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), unsigned(data.size()), 9, 0,
                                   0) != BZ_OK)
        break;
      out.resize(size);
      return out;
    }
    case kMethodLzma: {
      lzma_options_lzma options;
      if (lzma_lzma_preset(&options, 6)) break;
      options.ext_flags = lzmaEndMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      uint8_t props[5];
      if (lzma_properties_encode(filters, props) != LZMA_OK) break;
      out = std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5);
      lzma_stream z = LZMA_STREAM_INIT;
      if (lzma_raw_encoder(&z, filters) != LZMA_OK) break;
      const std::size_t head = out.size();
      out.resize(head + data.size() + data.size() / 2 + 1024);
      z.next_in = in;
      z.avail_in = data.size();
      z.next_out = reinterpret_cast<uint8_t*>(out.data() + head);
      z.avail_out = out.size() - head;
      const lzma_ret rc = lzma_code(&z, LZMA_FINISH);
      out.resize(head + z.total_out);
      lzma_end(&z);
      if (rc != LZMA_STREAM_END) break;
      return out;
    }
    case kMethodXz: {
      out.resize(lzma_stream_buffer_bound(data.size()));
      std::size_t size = 0;
      if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in, data.size(),
                                  reinterpret_cast<uint8_t*>(out.data()), &size, out.size()) != LZMA_OK)
        break;
      out.resize(size);
      return out;
    }
    case kMethodZstd: {
      out.resize(ZSTD_compressBound(data.size()));
      const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
      if (ZSTD_isError(size)) break;
      out.resize(size);
      return out;
    }
    default: break;
  }
  throw std::runtime_error("cannot compress with method " + std::to_string(method));
}

struct ZipEntrySpec {
  std::string name;                 // raw bytes, written as given (NULs, "..", drive prefixes...)
  std::string data;                 // the uncompressed content
  uint16_t method = kMethodDeflate;
  std::optional<std::string> compressed;  // written as the entry's data instead of compressing `data`
  std::optional<uint32_t> unixMode;       // st_mode bits; the entry is then made on a Unix host
  bool dataDescriptor = false;            // sizes and CRC follow the data (flag bit 3)
  bool encrypted = false;                 // flag bit 0 only; the data is not really encrypted
  bool lzmaEndMarker = true;              // flag bit 1 for LZMA entries
  bool zip64 = false;                     // ZIP64 extra fields even when the values fit 32 bits
  std::optional<uint32_t> crc;            // lies about the CRC-32
  std::optional<uint64_t> declaredSize;   // lies about the uncompressed size
  std::optional<uint64_t> declaredCompressedSize;
  std::optional<uint64_t> declaredOffset; // lies about where the local header is
};

// Raw control over the end-of-central-directory record.
struct EndRecordLies {
  std::optional<uint16_t> entries;  // both the count on this disk and the total
  std::optional<uint32_t> directorySize;
  std::optional<uint32_t> directoryOffset;
};

class ZipBuilder {
 public:
  ZipBuilder& add(ZipEntrySpec entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  ZipBuilder& add(std::string name, std::string data, uint16_t method = kMethodDeflate) {
    ZipEntrySpec e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    return add(std::move(e));
  }
  // Writes the ZIP64 end record and locator, with the classic record's fields saturated.
  ZipBuilder& zip64End(bool on = true) {
    zip64End_ = on;
    return *this;
  }
  ZipBuilder& lies(EndRecordLies lies) {
    lies_ = lies;
    return *this;
  }
  ZipBuilder& comment(std::string text) {
    comment_ = std::move(text);
    return *this;
  }

  std::string build() const {
    std::string out, directory;
    for (const auto& e : entries_) {
      const uint64_t offset = out.size();
      const std::string data = e.compressed ? *e.compressed : compress(e.method, e.data, e.lzmaEndMarker);
      const uint32_t crc = e.crc ? *e.crc : crc32Of(e.data);
      const uint64_t size = e.declaredSize ? *e.declaredSize : e.data.size();
      const uint64_t csize = e.declaredCompressedSize ? *e.declaredCompressedSize : data.size();
      uint16_t flags = 0;
      if (e.encrypted) flags |= 1u;
      if (e.method == kMethodLzma && e.lzmaEndMarker) flags |= 2u;
      if (e.dataDescriptor) flags |= 8u;
      const uint64_t localOffset = e.declaredOffset ? *e.declaredOffset : offset;
      const bool zip64 = e.zip64 || std::max({size, csize, localOffset}) >= 0xFFFFFFFFu;
      const uint16_t needed = zip64 ? 45 : 20;

      std::string localExtra;
      if (zip64) {
        put16(localExtra, 0x0001);
        put16(localExtra, 16);
        put64(localExtra, e.dataDescriptor ? 0 : size);
        put64(localExtra, e.dataDescriptor ? 0 : csize);
      }
      put32(out, 0x04034b50);
      put16(out, needed);
      put16(out, flags);
      put16(out, e.method);
      put32(out, 0);  // time and date
      put32(out, e.dataDescriptor ? 0 : crc);
      put32(out, zip64 ? 0xFFFFFFFFu : e.dataDescriptor ? 0 : uint32_t(csize));
      put32(out, zip64 ? 0xFFFFFFFFu : e.dataDescriptor ? 0 : uint32_t(size));
      put16(out, uint16_t(e.name.size()));
      put16(out, uint16_t(localExtra.size()));
      out += e.name;
      out += localExtra;
      out += data;
      if (e.dataDescriptor) {
        put32(out, 0x08074b50);
        put32(out, crc);
        if (zip64) {
          put64(out, csize);
          put64(out, size);
        } else {
          put32(out, uint32_t(csize));
          put32(out, uint32_t(size));
        }
      }

      std::string centralExtra;
      if (zip64) {
        put16(centralExtra, 0x0001);
        put16(centralExtra, 24);
        put64(centralExtra, size);
        put64(centralExtra, csize);
        put64(centralExtra, localOffset);
      }
      put32(directory, 0x02014b50);
      put16(directory, e.unixMode ? uint16_t((3u << 8) | 30u) : uint16_t(20));
      put16(directory, needed);
      put16(directory, flags);
      put16(directory, e.method);
      put32(directory, 0);
      put32(directory, crc);
      put32(directory, zip64 ? 0xFFFFFFFFu : uint32_t(csize));
      put32(directory, zip64 ? 0xFFFFFFFFu : uint32_t(size));
      put16(directory, uint16_t(e.name.size()));
      put16(directory, uint16_t(centralExtra.size()));
      put16(directory, 0);  // comment
      put16(directory, 0);  // disk
      put16(directory, 0);  // internal attributes
      put32(directory, e.unixMode ? *e.unixMode << 16 : 0);
      put32(directory, zip64 ? 0xFFFFFFFFu : uint32_t(localOffset));
      directory += e.name;
      directory += centralExtra;
    }
    const uint64_t directoryOffset = out.size();
    out += directory;
    const uint64_t count = entries_.size();
    if (zip64End_) {
      const uint64_t recordOffset = out.size();
      put32(out, 0x06064b50);
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      put64(out, count);
      put64(out, count);
      put64(out, directory.size());
      put64(out, directoryOffset);
      put32(out, 0x07064b50);
      put32(out, 0);
      put64(out, recordOffset);
      put32(out, 1);
    }
    const uint16_t entries = lies_.entries ? *lies_.entries : zip64End_ ? 0xFFFF : uint16_t(count);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries);
    put16(out, entries);
    put32(out, lies_.directorySize ? *lies_.directorySize : zip64End_ ? 0xFFFFFFFFu : uint32_t(directory.size()));
    put32(out, lies_.directoryOffset ? *lies_.directoryOffset : zip64End_ ? 0xFFFFFFFFu : uint32_t(directoryOffset));
    put16(out, uint16_t(comment_.size()));
    out += comment_;
    return out;
  }

  void writeTo(const std::filesystem::path& file) const {
    const std::string bytes = build();
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

 private:
  static void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
  }
  static void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v));
    put16(s, uint16_t(v >> 16));
  }
  static void put64(std::string& s, uint64_t v) {
    put32(s, uint32_t(v));
    put32(s, uint32_t(v >> 32));
  }

  std::vector<ZipEntrySpec> entries_;
  bool zip64End_ = false;
  EndRecordLies lies_;
  std::string comment_;
};

}  // namespace orvane::zip::testing

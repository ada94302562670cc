#pragma once
// Record signatures and little-endian field access for the zip container.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::zip {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndOfDirSig = 0x06054b50;
constexpr uint32_t kZip64EndOfDirSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfDirSize = 22;
constexpr std::size_t kZip64EndOfDirSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint8_t kUnixHost = 3;

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char* p) { return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16); }
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// An entry as error texts show it: quoted, control bytes escaped (names are outside input and
// may hold line breaks or NULs), very long names cut short.
std::string quotedName(std::string_view rawName);

}  // namespace orvane::zip

#pragma once
// SHA-256 digests of downloaded files, and checking the expected digest's text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Exactly 64 hexadecimal digits, either letter case.
bool isSha256Hex(std::string_view text);

// Compares two hexadecimal digests without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

struct DigestOrError {
  std::string hex;  // lower case
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads the file through a fixed buffer, so its size does not matter.
DigestOrError sha256OfFile(const std::filesystem::path& file);

}  // namespace orvane

#pragma once
// SHA-256 digests of downloaded files, and checking the expected digest's text.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result/result.h"

namespace orvane {

// Exactly 64 hexadecimal digits, either letter case.
bool isSha256Hex(std::string_view text);

// Compares two hexadecimal digests without regard to letter case.
bool sameDigest(std::string_view a, std::string_view b);

inline constexpr const char* kDigestCancelled = "Digest cancelled";

// The digest in lower-case hexadecimal. Reads the file through a fixed buffer, so its size does
// not matter; `cancelled` is asked between reads, and true ends it with kDigestCancelled.
Result<std::string> sha256OfFile(const std::filesystem::path& file, const std::function<bool()>& cancelled = {});

}  // namespace orvane

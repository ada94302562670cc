#pragma once
// The platform's SHA-256 and SHA-1: OpenSSL on Linux, Windows' CNG (bcrypt) on Windows, where
// Debian has no OpenSSL build.
#include <cstddef>
#include <memory>
#include <string>

namespace orvane::backend::models {

class HashFunction {
 public:
  enum class Kind { Sha256, Sha1 };
  static std::unique_ptr<HashFunction> make(Kind kind);
  virtual ~HashFunction() = default;
  virtual void update(const void* data, std::size_t size) = 0;
  // The digest's bytes; the function is spent afterwards.
  virtual std::string finish() = 0;
};

}  // namespace orvane::backend::models

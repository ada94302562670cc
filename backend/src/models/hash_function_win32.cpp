#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "models/hash_function.h"

namespace orvane::backend::models {
namespace {

class CngHash final : public HashFunction {
 public:
  explicit CngHash(Kind kind) {
    const wchar_t* name = kind == Kind::Sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
    if (BCryptOpenAlgorithmProvider(&algorithm_, name, nullptr, 0) < 0)
      throw std::runtime_error("the digest cannot be set up");
    DWORD length = 0, got = 0;
    if (BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0) < 0 ||
        BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) {
      BCryptCloseAlgorithmProvider(algorithm_, 0);
      throw std::runtime_error("the digest cannot be set up");
    }
    length_ = length;
  }
  ~CngHash() override {
    if (hash_) BCryptDestroyHash(hash_);
    BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  void update(const void* data, std::size_t size) override {
    // BCryptHashData takes at most 4 GiB at once.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      BCryptHashData(hash_, const_cast<PUCHAR>(bytes), piece, 0);
      bytes += piece;
      size -= piece;
    }
  }
  std::string finish() override {
    std::string out(length_, '\0');
    BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(out.data()), length_, 0);
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  ULONG length_ = 0;
};

}  // namespace

std::unique_ptr<HashFunction> HashFunction::make(Kind kind) { return std::make_unique<CngHash>(kind); }

}  // namespace orvane::backend::models

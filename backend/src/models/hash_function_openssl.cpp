#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "models/hash_function.h"

namespace orvane::backend::models {
namespace {

class OpenSslHash final : public HashFunction {
 public:
  explicit OpenSslHash(Kind kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::bad_alloc();
    if (!EVP_DigestInit_ex(ctx_, kind == Kind::Sha256 ? EVP_sha256() : EVP_sha1(), nullptr)) {
      EVP_MD_CTX_free(ctx_);
      throw std::runtime_error("the digest cannot be set up");
    }
  }
  ~OpenSslHash() override { EVP_MD_CTX_free(ctx_); }
  void update(const void* data, std::size_t size) override { EVP_DigestUpdate(ctx_, data, size); }
  std::string finish() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return std::string(reinterpret_cast<char*>(out), n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<HashFunction> HashFunction::make(Kind kind) { return std::make_unique<OpenSslHash>(kind); }

}  // namespace orvane::backend::models

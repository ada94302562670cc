#pragma once
// The digest a repository listing gives for a file, computed over the bytes as they arrive: the
// SHA-256 of an LFS file, or git's blob SHA-1 ("blob <size>\0" then the content) of a small one.
#include <memory>
#include <string>

#include "models/hash_function.h"
#include "models/hub_api.h"

namespace orvane::backend::models {

class ContentDigest {
 public:
  explicit ContentDigest(const RepoFile& file);
  void update(const void* data, std::size_t size) { hash_->update(data, size); }
  // Whether the bytes given hash to the listing's digest; call once, at the end.
  bool matches();

 private:
  std::unique_ptr<HashFunction> hash_;
  std::string expectedHex_;
};

}  // namespace orvane::backend::models

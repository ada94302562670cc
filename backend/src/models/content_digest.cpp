#include "models/content_digest.h"

namespace orvane::backend::models {

ContentDigest::ContentDigest(const RepoFile& file)
    : hash_(HashFunction::make(file.sha256.empty() ? HashFunction::Kind::Sha1 : HashFunction::Kind::Sha256)),
      expectedHex_(file.sha256.empty() ? file.gitSha1 : file.sha256) {
  if (file.sha256.empty()) {
    const std::string header = "blob " + std::to_string(file.size);
    hash_->update(header.data(), header.size() + 1);  // with its terminating zero
  }
}

bool ContentDigest::matches() {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : hash_->finish()) {
    text += hex[c >> 4];
    text += hex[c & 15];
  }
  return text == expectedHex_;
}

}  // namespace orvane::backend::models

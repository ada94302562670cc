/*
 * Computes a file's SHA-256 as hexadecimal text and provides the checks for text of that kind. The
 * comparison ignores letter case, so a digest supplied in capitals can match the lower-case one
 * computed here.
 */
#include "installer/sha256_file.h"

#include <openssl/evp.h>

#include <memory>

#include "core/file_stream.h"

namespace orvane {

namespace {
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!isHexDigit(c)) return false;
  return true;
}

bool sameDigest(std::string_view a, std::string_view b) {
  // Two empty strings compare as equal, so the format has to be checked separately with
  // isSha256Hex().
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

Result<std::string> sha256OfFile(const std::filesystem::path& file, const std::function<bool()>& cancelled) {
  FileHandle in = openFile(file, "rb");
  if (!in) return Failure{lastErrorText()};
  // Owned by a smart pointer so that the early returns below free the context.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Failure{"SHA-256 is not available"};

  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    if (cancelled && cancelled()) return Failure{kDigestCancelled};
    EVP_DigestUpdate(ctx.get(), buffer, n);
  }
  // fread returns 0 both at the end and on an error, so without this check a partly read file
  // would yield a digest.
  if (std::ferror(in.get())) return Failure{lastErrorText()};

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xA3 becomes "a3".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

}  // namespace orvane

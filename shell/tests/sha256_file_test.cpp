/*
 * Checks the file digest against known values for empty, short and large contents, and the reason
 * given when the file is absent. It then checks the two text helpers that go with it: isSha256Hex
 * decides whether a text has the form of a digest, and sameDigest compares two digests. Both
 * accept upper-case and lower-case digits.
 */
#include "installer/sha256_file.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace orvane {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(Sha256File, DigestsOfKnownContents) {
  TempDir dir;
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // more than one read buffer
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    writeFile(dir.path() / "f", c.bytes);
    const Result<std::string> got = sha256OfFile(dir.path() / "f");
    EXPECT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.hex);
  }
}

TEST(Sha256File, MissingFileGivesTheSystemsReason) {
  TempDir dir;
  const Result<std::string> got = sha256OfFile(dir.path() / "absent");
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "No such file or directory");
}

TEST(Sha256File, ExpectedDigestText) {
  const std::string good = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = good;
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(isSha256Hex(good));
  EXPECT_TRUE(isSha256Hex(upper));
  // The empty, 63-character and 65-character texts fail by length. The other three have the right
  // length of 64 and fail only because of one character: a "g", a space or a newline.
  for (const std::string& bad : {std::string(), good.substr(1), good + "0", "g" + good.substr(1), " " + good.substr(1),
                                 good.substr(0, 63) + "\n"})
    EXPECT_FALSE(isSha256Hex(bad)) << bad;
  EXPECT_TRUE(sameDigest(good, upper));
  // The digest starts with "ba", so this copy differs in its first digit alone.
  EXPECT_FALSE(sameDigest(good, "ca" + good.substr(2)));
  EXPECT_FALSE(sameDigest(good, good.substr(1)));
}

}  // namespace
}  // namespace orvane

/*
 * Runs four UTF-8 helpers over tables of raw bytes: lossy repair, trimming, the length of the part
 * that is complete so far, and the next character start. Repair and validation are checked against
 * each other on the same rows.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// E2 80 could begin a real character, so those two bytes before z become one replacement. E0 must
// be followed by A0 to BF, so in E0 80 AF no byte continues the one before it and each gets its
// own.
TEST(Utf8Text, ReplacesEachMaximalSubpartOfABrokenSequence) {
  const LossyCase cases[] = {
      {"ascii", "plain text\n", "plain text\n"},
      {"two, three and four byte characters", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80z", "a" + R + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"truncated three-byte sequence is one replacement", "a\xE2\x80z", "a" + R + "z"},
      {"truncated at the end", "ab\xF0\x9F\x98", "ab" + R},
      {"overlong form", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"long ascii run then a broken byte", std::string(40, 'x') + "\xFE" + std::string(9, 'y'),
       std::string(40, 'x') + R + std::string(9, 'y')},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    std::string out;
    utf8::appendLossy(out, c.in);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_TRUE(utf8::isValid(out)) << c.name;
    // Input comes back unchanged exactly when it was valid, so the rows need no separate validity
    // flag.
    EXPECT_EQ(utf8::isValid(c.in), c.in == c.out) << c.name;
  }
}

// U+200B is not in Unicode's White_Space set, so trimming must leave it.
TEST(Utf8Text, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  word \r\n", "word"},
      {"\t\v\f x y \n", "x y"},
      {"   \r", ""},
      {"", ""},
      {"\xC2\xA0\xE3\x80\x80text\xE2\x80\xAF\xE2\x80\xA8\xC2\x85", "text"},  // NBSP, ideographic, NNBSP, LS, NEL
      {"\xE2\x80\x8B" "zero width stays\xE2\x80\x8B", "\xE2\x80\x8B" "zero width stays\xE2\x80\x8B"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8::trim(in), out) << in;
}

// The length stops before a character that further bytes could still complete: a, F0, 9F, 98 gives
// 1, and adding 80 gives 5.
TEST(Utf8Text, CompletePrefixKeepsAnUnfinishedCharacterBack) {
  const std::pair<std::string, size_t> cases[] = {
      {"abc", 3},
      {"ab\xC3", 2},
      {"ab\xC3\xA9", 4},
      {"a\xF0\x9F\x98", 1},
      {"a\xF0\x9F\x98\x80", 5},
      {"a\xFF", 2},          // can never be completed: not held back
      {"a\xE2\x28", 3},      // already broken: not held back
      {"\xE2\x80", 0},
  };
  for (const auto& [in, n] : cases) EXPECT_EQ(utf8::completePrefixLength(in), n) << in;
}

TEST(Utf8Text, BoundaryAtOrAfterSkipsContinuationBytes) {
  const std::string text = "a\xE2\x80\xA6z";
  EXPECT_EQ(utf8::boundaryAtOrAfter(text, 0), 0u);
  EXPECT_EQ(utf8::boundaryAtOrAfter(text, 1), 1u);
  // Offset 2 is inside the character at bytes 1 to 3, so the next start is 4; offset 9 is clamped
  // to the length, 5.
  EXPECT_EQ(utf8::boundaryAtOrAfter(text, 2), 4u);
  EXPECT_EQ(utf8::boundaryAtOrAfter(text, 3), 4u);
  EXPECT_EQ(utf8::boundaryAtOrAfter(text, 9), text.size());
}

}  // namespace
}  // namespace orvane

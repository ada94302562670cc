#pragma once
// UTF-8 helpers for text that comes from the speech backend: validation with an ASCII fast path,
// lossy decoding, white-space trimming and cuts on character boundaries. The backend's output is
// untrusted bytes; everything past these helpers may assume valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::utf8 {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool isValid(std::string_view bytes);

// Appends the bytes to `out`, replacing every ill-formed sequence (each maximal subpart of one)
// by U+FFFD, so that the result is valid UTF-8.
void appendLossy(std::string& out, std::string_view bytes);

// The text without Unicode white space (the White_Space property, CR and LF included) at either
// end. Expects valid UTF-8; bytes that are not white space are kept as they are.
std::string_view trim(std::string_view text);

// The first character boundary at or after `pos` (clamped to the text's size).
std::size_t boundaryAtOrAfter(std::string_view text, std::size_t pos);

// The length of the longest prefix that does not end inside a multi-byte sequence that the
// following bytes might still complete. Cutting there keeps a character whole across two pieces.
std::size_t completePrefixLength(std::string_view bytes);

}  // namespace orvane::utf8

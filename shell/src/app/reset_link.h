#pragma once
// Password-reset links the app is opened with: orvane://app/#/reset-password?email=…&token=…
// (the parameters may also stand in the query before the fragment). The desktop registers the
// app as the handler of its scheme, so a link from the e-mail arrives as a command-line argument,
// or from a second start over the single-instance channel. Only well-formed links of the app's
// own scheme and route are taken; everything else is ignored.
#include <string>
#include <string_view>

#include "result/result.h"

namespace orvane {

// The event that hands a link to the running page: payload {"email": …, "token": …}.
inline constexpr const char* kResetLinkEvent = "reset-link";

struct ResetLink {
  std::string email;
  std::string token;
};

// The longest text taken as a link; anything longer is not one.
inline constexpr std::size_t kMaxResetLinkBytes = 8192;

// The link's e-mail and token (percent-decoded, trimmed), or why `text` is not a password-reset
// link of this app: another scheme or host, another route, a missing or empty e-mail or token,
// control characters, or more than kMaxResetLinkBytes. Blanks and line breaks around the link
// (an e-mail client's CR/LF) are dropped first. The reason never quotes the text, which may hold
// a token.
Result<ResetLink> parseResetLink(std::string_view text);

// The page address that opens the reset dialog for the link, rebuilt from its parts, so nothing
// but the e-mail and the token reaches the page.
std::string resetPageAddress(const ResetLink& link);

}  // namespace orvane

#include "app/reset_link.h"

#include <QByteArray>
#include <QUrl>

#include "app/identity.h"

namespace orvane {
namespace {

constexpr std::string_view kRoute = "reset-password";

std::string decode(std::string_view part) {
  const QByteArray raw(part.data(), static_cast<qsizetype>(part.size()));
  return QByteArray::fromPercentEncoding(raw).toStdString();
}

// Blanks and the line breaks an e-mail client leaves around a copied link.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string trim(const std::string& text) { return std::string(trimmed(text)); }

// The first value of `name` in "a=1&b=2"; a literal "+" stays a "+", as the page reads it.
std::string parameter(std::string_view params, std::string_view name) {
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    const std::string_view pair = params.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (decode(pair.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return {};
}

bool hasControlCharacters(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

Result<ResetLink> parseResetLink(std::string_view whole) {
  const std::string_view text = trimmed(whole);
  if (text.empty()) return Failure{"it is empty"};
  if (text.size() > kMaxResetLinkBytes) return Failure{"it is longer than a link can be"};
  if (hasControlCharacters(text)) return Failure{"it holds a line break or another control character"};
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return Failure{"it is not a valid address"};
  if (url.scheme() != QLatin1String(identity::kPageScheme) || url.host() != QLatin1String(identity::kPageHost) ||
      !url.userInfo().isEmpty() || url.port() != -1)
    return Failure{std::string("it is not an address of the app (") + identity::kPageScheme + "://" + identity::kPageHost + "/)"};

  // The route and parameters as the page reads them: "#/reset-password?email=…&token=…", or
  // "?email=…&token=…#/reset-password".
  const std::string fragment = url.fragment(QUrl::FullyEncoded).toStdString();
  const std::size_t question = fragment.find('?');
  std::string_view route = std::string_view(fragment).substr(0, question);
  if (!route.empty() && route.front() == '/') route.remove_prefix(1);
  if (route != kRoute && route.rfind(std::string(kRoute) + "/", 0) != 0)
    return Failure{"it does not lead to the password reset (#/reset-password)"};
  const std::string params = question != std::string::npos ? fragment.substr(question + 1)
                                                           : url.query(QUrl::FullyEncoded).toStdString();

  ResetLink link{trim(parameter(params, "email")), trim(parameter(params, "token"))};
  if (link.email.empty()) return Failure{"it names no e-mail address"};
  if (link.token.empty()) return Failure{"it holds no token"};
  if (hasControlCharacters(link.email) || hasControlCharacters(link.token))
    return Failure{"its e-mail address or token holds a control character"};
  return link;
}

std::string resetPageAddress(const ResetLink& link) {
  const auto encode = [](const std::string& value) {
    return QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
  };
  return std::string(identity::kPageEntry) + "#/" + std::string(kRoute) + "?email=" + encode(link.email) +
         "&token=" + encode(link.token);
}

}  // namespace orvane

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

std::string trim(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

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

std::optional<ResetLink> parseResetLink(std::string_view text) {
  if (text.empty() || text.size() > kMaxResetLinkBytes || hasControlCharacters(text)) return std::nullopt;
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String(identity::kPageScheme) ||
      url.host() != QLatin1String(identity::kPageHost) || !url.userInfo().isEmpty() || url.port() != -1)
    return std::nullopt;

  // The route and parameters as the page reads them: "#/reset-password?email=…&token=…", or
  // "?email=…&token=…#/reset-password".
  const std::string fragment = url.fragment(QUrl::FullyEncoded).toStdString();
  const std::size_t question = fragment.find('?');
  std::string_view route = std::string_view(fragment).substr(0, question);
  if (!route.empty() && route.front() == '/') route.remove_prefix(1);
  if (route != kRoute && route.rfind(std::string(kRoute) + "/", 0) != 0) return std::nullopt;
  const std::string params = question != std::string::npos ? fragment.substr(question + 1)
                                                           : url.query(QUrl::FullyEncoded).toStdString();

  ResetLink link{trim(parameter(params, "email")), trim(parameter(params, "token"))};
  if (link.email.empty() || link.token.empty()) return std::nullopt;
  if (hasControlCharacters(link.email) || hasControlCharacters(link.token)) return std::nullopt;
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

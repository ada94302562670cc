#include <windows.h>
#include <winhttp.h>

#include "models/http_get.h"
#include "platform/wide_text.h"
#include "platform/winhttp_error.h"

namespace orvane::backend::models {
namespace {

constexpr std::size_t kMaxErrorBody = 64u << 10;
constexpr DWORD kPiece = 256u << 10;

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET handle) : h(handle) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

std::string queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return narrow(text);
}

}  // namespace

HttpGetReply httpGet(const HttpGet& get) {
  HttpGetReply reply;
  auto fail = [&] {
    reply.failure = winHttpErrorText(GetLastError());
    return reply;
  };
  const std::wstring url = widen(get.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet session(WinHttpOpen(L"python_backend", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return fail();
  // No limit on the whole transfer, which may be gigabytes; a stalled one ends after a minute.
  WinHttpSetTimeouts(session.h, 20000, 20000, 60000, 60000);
  Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) return fail();
  Internet request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.h) return fail();
  // Redirects are followed, but never from https to http (WinHTTP's default policy).
  std::wstring headers;
  if (get.from > 0) headers = L"Range: bytes=" + std::to_wstring(get.from) + L"-";
  if (!WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.h, nullptr))
    return fail();
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail();
  reply.status = static_cast<long>(status);
  const bool success = status >= 200 && status < 300;
  if (get.begin && !get.begin(reply.status, queryText(request.h, WINHTTP_QUERY_CONTENT_RANGE))) {
    reply.stopped = true;
    return reply;
  }

  std::string piece(kPiece, '\0');
  for (;;) {
    if (get.cancel && get.cancel->load()) {
      reply.stopped = true;
      return reply;
    }
    DWORD read = 0;
    if (!WinHttpReadData(request.h, piece.data(), kPiece, &read)) return fail();
    if (read == 0) break;
    if (success && get.sink) {
      if (!get.sink(piece.data(), read)) {
        reply.stopped = true;
        return reply;
      }
      continue;
    }
    if (reply.body.size() + read > (success ? get.maxBody : kMaxErrorBody)) {
      reply.failure = "the answer was longer than expected";
      return reply;
    }
    reply.body.append(piece.data(), read);
  }
  return reply;
}

}  // namespace orvane::backend::models

#include <windows.h>
#include <winhttp.h>

#include "models/http_get.h"
#include "platform/wide_text.h"
#include "platform/winhttp_error.h"
#include "platform/winhttp_request.h"

namespace orvane::backend::models {
namespace {

constexpr std::size_t kMaxErrorBody = 64u << 10;
constexpr DWORD kPiece = 256u << 10;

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
  // No limit on the whole transfer, which may be gigabytes; a stalled one ends after a minute.
  WinHttpRequest opened(get.url, L"GET", 20000, 60000);
  HINTERNET request = opened.handle();
  if (!request) {
    reply.failure = opened.failure();
    return reply;
  }
  // Redirects are followed, but never from https to http (WinHTTP's default policy).
  std::wstring headers;
  if (get.from > 0) headers = L"Range: bytes=" + std::to_wstring(get.from) + L"-";
  if (!WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr))
    return fail();
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail();
  reply.status = static_cast<long>(status);
  const bool success = status >= 200 && status < 300;
  if (get.begin && !get.begin(reply.status, queryText(request, WINHTTP_QUERY_CONTENT_RANGE))) {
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
    if (!WinHttpReadData(request, piece.data(), kPiece, &read)) return fail();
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

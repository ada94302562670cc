#include <windows.h>
#include <winhttp.h>

#include "platform/wide_text.h"
#include "platform/winhttp_error.h"
#include "platform/winhttp_request.h"

namespace orvane::backend {

WinHttpRequest::WinHttpRequest(const std::string& url, const wchar_t* verb, int sendTimeoutMs, int receiveTimeoutMs) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) {
    failure_ = winHttpErrorText(GetLastError());
    return;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  session_ = WinHttpOpen(L"python_backend", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  if (session_) {
    WinHttpSetTimeouts(session_, sendTimeoutMs, sendTimeoutMs, receiveTimeoutMs, receiveTimeoutMs);
    connection_ = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
  }
  if (connection_)
    request_ = WinHttpOpenRequest(connection_, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!request_) failure_ = winHttpErrorText(GetLastError());
}

WinHttpRequest::~WinHttpRequest() {
  for (void* handle : {request_, connection_, session_})
    if (handle) WinHttpCloseHandle(handle);
}

}  // namespace orvane::backend

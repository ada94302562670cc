#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include "engines/http_engine.h"
#include "engines/http_post.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/wide_text.h"
#include "platform/winhttp_error.h"

namespace orvane::backend {
namespace {

constexpr std::size_t kMaxResponse = 16u << 20;
constexpr std::size_t kPiece = 64u << 10;

struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET handle) : h(handle) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string lastError() { return winHttpErrorText(GetLastError()); }

std::string newBoundary() {
  std::random_device random;
  char text[40];
  std::snprintf(text, sizeof text, "orvane-%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return text;
}

}  // namespace

void initHttp() {}

PostReply postForm(const FormPost& post) {
  PostReply reply;
  auto fail = [&] {
    reply.failure = lastError();
    return reply;
  };
  const std::wstring url = widen(post.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return fail();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  std::error_code ec;
  const std::uint64_t fileSize = std::filesystem::file_size(post.file, ec);
  std::unique_ptr<std::FILE, FileCloser> file(ec ? nullptr : openFile(post.file, "rb"));
  if (!file) {
    reply.failure = "the recording cannot be read";
    return reply;
  }
  const std::string boundary = newBoundary();
  const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           utf8Of(post.file.filename()) + "\"\r\nContent-Type: audio/wav\r\n\r\n";
  std::string tail = "\r\n";
  for (const auto& [name, value] : post.fields)
    tail += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  tail += "--" + boundary + "--\r\n";
  const std::uint64_t total = head.size() + fileSize + tail.size();
  if (total > 0xFFFFFFFFu) {
    reply.failure = "the recording is larger than 4 GiB";
    return reply;
  }

  Internet session(WinHttpOpen(L"python_backend", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return fail();
  const int limit = post.timeoutSeconds > 2000000 ? 2000000000 : post.timeoutSeconds * 1000;
  WinHttpSetTimeouts(session.h, 20000, 20000, limit, limit);
  Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) return fail();
  Internet request(WinHttpOpenRequest(connection.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.h) return fail();
  // A redirect must not carry the key to another host.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

  std::string headers = "Content-Type: multipart/form-data; boundary=" + boundary;
  for (const std::string& header : post.headers) headers += "\r\n" + header;
  const std::wstring wideHeaders = widen(headers);
  if (!WinHttpSendRequest(request.h, wideHeaders.c_str(), static_cast<DWORD>(wideHeaders.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(total), 0))
    return fail();

  // Upload progress is the only progress such a service gives.
  std::uint64_t sent = 0;
  int lastPercent = -1;
  auto send = [&](const char* data, std::size_t size) {
    DWORD written = 0;
    if (size && !WinHttpWriteData(request.h, data, static_cast<DWORD>(size), &written)) return false;
    sent += size;
    if (post.progress && *post.progress) {
      int percent = static_cast<int>(sent * 100 / total);
      if (percent == lastPercent) percent = -1;
      else lastPercent = percent;
      if (!(*post.progress)(percent)) {
        reply.abandoned = true;
        return false;
      }
    }
    return true;
  };
  std::string piece(kPiece, '\0');
  if (!send(head.data(), head.size())) return reply.abandoned ? reply : fail();
  for (;;) {
    const std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    if (n == 0) break;
    if (!send(piece.data(), n)) return reply.abandoned ? reply : fail();
  }
  if (!send(tail.data(), tail.size())) return reply.abandoned ? reply : fail();
  if (sent != total) {
    reply.failure = "the recording changed while it was sent";
    return reply;
  }

  if (!WinHttpReceiveResponse(request.h, nullptr)) return fail();
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail();
  reply.status = static_cast<long>(status);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.h, &available)) return fail();
    if (available == 0) break;
    if (reply.body.size() + available > kMaxResponse) {
      reply.failure = "the answer is larger than 16 MiB";
      return reply;
    }
    const std::size_t at = reply.body.size();
    reply.body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(request.h, reply.body.data() + at, available, &read)) return fail();
    reply.body.resize(at + read);
  }
  return reply;
}

}  // namespace orvane::backend

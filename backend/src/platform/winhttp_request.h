#pragma once
// Windows only: a WinHTTP request opened on an address (session, connection and request, with the
// system's proxy setting), its handles closed together on every way out.
#include <string>

namespace orvane::backend {

class WinHttpRequest {
 public:
  // Timeouts in milliseconds: connecting and sending, then waiting for and receiving the answer.
  WinHttpRequest(const std::string& url, const wchar_t* verb, int sendTimeoutMs, int receiveTimeoutMs);
  ~WinHttpRequest();
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  // The request's HINTERNET; null when it could not be opened, failure() then says why.
  void* handle() const { return request_; }
  const std::string& failure() const { return failure_; }

 private:
  void* session_ = nullptr;
  void* connection_ = nullptr;
  void* request_ = nullptr;
  std::string failure_;
};

}  // namespace orvane::backend

#pragma once
// One HTTP GET through this platform's client: libcurl on Linux, WinHTTP on Windows (Debian has
// no Windows build of libcurl). Redirects are followed (the hub sends large files to its storage
// host); nothing secret is sent, so none can leak to that host.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::backend::models {

struct HttpGet {
  std::string url;
  std::uint64_t from = 0;  // above 0: asks for the bytes from there on (Range)
  // Called once with the final answer's status and Content-Range, before any of its body; false
  // ends the transfer.
  std::function<bool(long status, const std::string& contentRange)> begin;
  // Takes a successful (2xx) answer's body as it arrives; false ends the transfer. Without it the
  // body is collected, up to `maxBody` bytes.
  std::function<bool(const char* data, std::size_t size)> sink;
  std::size_t maxBody = 1u << 20;
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpGetReply {
  long status = 0;         // 0: no answer came
  std::string body;        // the collected body; an unsuccessful answer's first 64 KiB
  std::string failure;     // why the transfer ended early, in the client's words; empty if it did not
  bool stopped = false;    // the callbacks or the cancel flag ended it
};

HttpGetReply httpGet(const HttpGet& get);

}  // namespace orvane::backend::models

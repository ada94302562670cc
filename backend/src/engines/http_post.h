#pragma once
// One multipart POST of a recording through this platform's HTTP client: libcurl on Linux,
// WinHTTP on Windows (Debian has no Windows build of libcurl). The engine decides what the
// answer means.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine.h"

namespace orvane::backend {

struct FormPost {
  std::string url;
  std::filesystem::path file;                               // the "file" part, audio/wav
  std::vector<std::pair<std::string, std::string>> fields;  // text parts after the file
  std::vector<std::string> headers;                         // "Name: value"
  int timeoutSeconds = 1800;
  const ProgressFn* progress = nullptr;                     // upload progress; false abandons
};

struct PostReply {
  long status = 0;       // the HTTP status; 0 when no answer came
  std::string body;      // at most 16 MiB
  std::string failure;   // why the transfer failed, in the client's words; empty when it did not
  bool abandoned = false;
};

// Redirects are not followed: one must not carry a key to another host. An exception from the
// progress callback ends the transfer and is thrown again once the client's handles are released.
PostReply postForm(const FormPost& post);

}  // namespace orvane::backend

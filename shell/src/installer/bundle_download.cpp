#include "installer/bundle_download.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string_view>

#include "core/file_stream.h"
#include "installer/http_reason.h"

namespace orvane {

namespace {

bool isSuccess(long status) { return status >= 200 && status <= 299; }

std::string statusFailure(long status) {
  std::string text = "Download failed: HTTP " + std::to_string(status);
  const std::string_view reason = httpReasonPhrase(status);
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool containsNoCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (startsWithNoCase(text.substr(i), word)) return true;
  return false;
}

struct Transfer {
  Transfer(CURL* c, const std::filesystem::path& p, const DownloadListener& l) : curl(c), path(p), listener(l) {}

  CURL* curl;
  const std::filesystem::path& path;
  const DownloadListener& listener;
  FileHandle file;
  bool cancelled = false;
  bool finalHeadersSeen = false;  // a 2xx response's header block has ended
  bool chunked = false;           // that response's length is not known in advance
  long rejectedStatus = 0;
  std::optional<std::string> fileFailure;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  std::optional<std::uint64_t> announcedLength() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0 || chunked) return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }

  bool createFile() {
    file = openFile(path, "wb");
    if (!file) {
      fileFailure = "Failed to create temp zip: " + lastErrorText();
      return false;
    }
    // Unbuffered: each chunk is in the file once fwrite returns, and a failing write shows at once.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    if (listener.started) listener.started(announcedLength());
    return true;
  }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (startsWithNoCase(line, "http/")) {
    t.chunked = false;  // a new response (after a redirect or an interim one) starts
  } else if (startsWithNoCase(line, "transfer-encoding:")) {
    t.chunked = containsNoCase(line, "chunked");
  } else if (line == "\r\n" || line == "\n") {
    if (isSuccess(t.status())) t.finalHeadersSeen = true;
  }
  return size * count;
}

// Called by curl about once a second even while no data arrives, so a stalled transfer ends too.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.listener.cancelled && t.listener.cancelled()) t.cancelled = true;
  return t.cancelled ? 1 : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (onProgress(user, 0, 0, 0, 0)) return 0;
  if (!t.file) {
    const long status = t.status();
    // Refused before the file exists: an error page is never taken for a bundle.
    if (!isSuccess(status)) {
      t.rejectedStatus = status;
      return 0;
    }
    if (!t.createFile()) return 0;
  }
  if (std::fwrite(data, 1, bytes, t.file.get()) != bytes) {
    t.fileFailure = "Failed writing zip: " + lastErrorText();
    return 0;
  }
  if (t.listener.wrote) t.listener.wrote(bytes);
  return bytes;
}

void initialiseCurlOnce() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

Result<void> downloadToFile(const std::string& url, const std::filesystem::path& path,
                            const DownloadListener& listener) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Failure{"Download failed: the HTTP client could not be started"};

  Transfer t(curl.get(), path, listener);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kBundleUserAgent);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // The address comes from page settings: it may name http or https and nothing else
  // (no file://, no other schemes), also after a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // No overall limit (bundles are large and lines slow), but a transfer that receives nothing
  // for two minutes ends with an error instead of a progress bar that never moves.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  const CURLcode result = curl_easy_perform(c);
  if (t.cancelled) return Failure{kDownloadCancelled};
  if (t.rejectedStatus) return Failure{statusFailure(t.rejectedStatus)};
  if (t.fileFailure) return Failure{*t.fileFailure};
  if (result != CURLE_OK) {
    std::string message = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Before a successful response the request failed; after it, reading its body did.
    if (!t.file && !t.finalHeadersSeen) return Failure{"Download failed: " + message};
    if (!t.file && !t.createFile()) return Failure{*t.fileFailure};
    return Failure{"Download error: " + message};
  }
  if (!t.file) {
    // No body bytes came: either a refusal without a body or an empty bundle.
    const long status = t.status();
    if (!isSuccess(status)) return Failure{statusFailure(status)};
    if (!t.createFile()) return Failure{*t.fileFailure};
  }
  if (std::fclose(t.file.release()) != 0) return Failure{"Failed writing zip: " + lastErrorText()};
  return {};
}

}  // namespace orvane

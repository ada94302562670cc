#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <memory>

#include "models/http_get.h"

namespace orvane::backend::models {
namespace {

constexpr std::size_t kMaxErrorBody = 64u << 10;

struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  const HttpGet* get = nullptr;
  CURL* curl = nullptr;
  HttpGetReply* reply = nullptr;
  std::string contentRange;  // of the answer being received
  bool begun = false;
  bool tooLong = false;
  // An exception must not unwind through the HTTP library: it ends the transfer and is thrown
  // again once the library has returned.
  std::exception_ptr failure;
};

// Headers of every answer along the redirects come here; only the last answer's are kept.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.starts_with("HTTP/")) t->contentRange.clear();
  constexpr std::string_view name = "content-range:";
  if (line.size() > name.size()) {
    std::string head = line.substr(0, name.size());
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == name) {
      std::string value = line.substr(name.size());
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      t->contentRange = value;
    }
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->begun) {
      t->begun = true;
      if (t->get->begin && !t->get->begin(status, t->contentRange)) {
        t->reply->stopped = true;
        return 0;
      }
    }
    const bool success = status >= 200 && status < 300;
    if (success && t->get->sink) {
      if (!t->get->sink(data, n)) {
        t->reply->stopped = true;
        return 0;
      }
      return n;
    }
    const std::size_t limit = success ? t->get->maxBody : kMaxErrorBody;
    if (t->reply->body.size() + n > limit) {
      t->tooLong = true;
      return 0;
    }
    t->reply->body.append(data, n);
    return n;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->get->cancel && t->get->cancel->load()) {
    t->reply->stopped = true;
    return 1;
  }
  return 0;
}

}  // namespace

HttpGetReply httpGet(const HttpGet& get) {
  HttpGetReply reply;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) {
    reply.failure = "the HTTP client could not be set up";
    return reply;
  }
  CURL* curl = easy.get();
  Transfer transfer;
  transfer.get = &get;
  transfer.curl = curl;
  transfer.reply = &reply;
  char curlError[CURL_ERROR_SIZE] = {0};
  const std::string range = get.from > 0 ? std::to_string(get.from) + "-" : std::string();
  curl_easy_setopt(curl, CURLOPT_URL, get.url.c_str());
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  // No limit on the whole transfer, which may be gigabytes; a stalled one ends after a minute.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "python_backend");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);

  const CURLcode rc = curl_easy_perform(curl);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  if (!transfer.begun && get.begin && reply.status >= 200 && reply.status < 300) {
    // An empty body still has its answer looked at.
    if (!get.begin(reply.status, transfer.contentRange)) reply.stopped = true;
  }
  if (transfer.tooLong) reply.failure = "the answer was longer than expected";
  else if (rc != CURLE_OK && !reply.stopped) reply.failure = curlError[0] ? curlError : curl_easy_strerror(rc);
  return reply;
}

}  // namespace orvane::backend::models

#include <curl/curl.h>

#include <exception>
#include <memory>

#include "engines/http_engine.h"
#include "engines/http_post.h"

namespace orvane::backend {
namespace {

constexpr std::size_t kMaxResponse = 16u << 20;

// Each handle is released on every way out of a transfer, an exception included.
struct EasyFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MimeFree {
  void operator()(curl_mime* form) const { curl_mime_free(form); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Mime = std::unique_ptr<curl_mime, MimeFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

void appendHeader(HeaderList& list, const std::string& header) {
  // On failure the list is left as it was, still ours to free.
  if (curl_slist* longer = curl_slist_append(list.get(), header.c_str())) {
    list.release();
    list.reset(longer);
  } else {
    throw std::bad_alloc();
  }
}

struct Transfer {
  std::string body;
  const ProgressFn* progress = nullptr;
  int lastPercent = -1;
  bool abandoned = false;
  // An exception must not unwind through the HTTP library: it ends the transfer and is thrown
  // again once the library has returned.
  std::exception_ptr failure;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > kMaxResponse) return 0;  // ends the transfer
  try {
    t->body.append(data, n);
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
  return n;
}

// Upload progress is the only progress such a service gives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->progress || !*t->progress) return 0;
  int percent = ultotal > 0 ? static_cast<int>(ulnow * 100 / ultotal) : -1;
  if (percent == t->lastPercent) percent = -1;
  else t->lastPercent = percent;
  try {
    if (!(*t->progress)(percent)) {
      t->abandoned = true;
      return 1;
    }
  } catch (...) {
    t->failure = std::current_exception();
    return 1;
  }
  return 0;
}

}  // namespace

void initHttp() { curl_global_init(CURL_GLOBAL_DEFAULT); }

PostReply postForm(const FormPost& post) {
  // Declared before the easy handle, so they outlive its use of them.
  HeaderList headers;
  Mime formOwner;
  Easy easy(curl_easy_init());
  if (!easy) return {0, {}, "the HTTP client could not be set up", false};
  CURL* curl = easy.get();

  formOwner.reset(curl_mime_init(curl));
  curl_mime* form = formOwner.get();
  if (!form) throw std::bad_alloc();
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filedata(part, post.file.c_str());
  curl_mime_type(part, "audio/wav");
  for (const auto& [name, value] : post.fields) {
    curl_mimepart* p = curl_mime_addpart(form);
    curl_mime_name(p, name.c_str());
    curl_mime_data(p, value.c_str(), CURL_ZERO_TERMINATED);
  }
  for (const std::string& header : post.headers) appendHeader(headers, header);

  Transfer transfer;
  transfer.progress = post.progress;
  char curlError[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, post.url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(post.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");

  CURLcode rc = curl_easy_perform(curl);
  PostReply reply;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  reply.abandoned = transfer.abandoned;
  reply.body = std::move(transfer.body);
  if (rc != CURLE_OK) reply.failure = curlError[0] ? curlError : curl_easy_strerror(rc);
  return reply;
}

}  // namespace orvane::backend

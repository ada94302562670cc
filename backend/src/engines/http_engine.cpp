#include "engines/http_engine.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "engines/engine_text.h"

namespace orvane::backend {
namespace {

constexpr std::size_t kMaxResponse = 16u << 20;
constexpr const char* kDefaultModel = "whisper-1";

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

std::string withoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "***");
  return text;
}

// The service's own explanation: OpenAI's {"error":{"message":...}}, or a short body.
std::string serviceReason(const std::string& body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object()) {
    auto error = doc.find("error");
    if (error != doc.end() && error->is_object() && error->contains("message") && (*error)["message"].is_string())
      return (*error)["message"].get<std::string>();
    if (error != doc.end() && error->is_string()) return error->get<std::string>();
    if (doc.contains("detail") && doc["detail"].is_string()) return doc["detail"].get<std::string>();
  }
  std::string text = body.substr(0, 300);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The host (and port) of an address, without any user name or password it carries.
std::string hostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
  return rest;
}

bool hasHost(const std::string& url, std::size_t schemeEnd) {
  return url.size() > schemeEnd && url[schemeEnd] != '/' && url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void initHttp() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string HttpEngine::endpointFor(const std::string& baseUrl) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) return base + "/audio/transcriptions";
  return base + "/v1/audio/transcriptions";
}

std::string HttpEngine::description() const { return "the transcription service at " + settings_.baseUrl; }

std::string HttpEngine::name() const {
  std::string models;
  for (const auto& model : modelsBySize(settings_.models, kDefaultModel)) models += (models.empty() ? "" : ", ") + model;
  const std::string host = hostOf(settings_.baseUrl);
  return engineName(host.empty() ? models : models + " at " + host, models);
}

bool HttpEngine::usesModelSizes() const { return modelsBySize(settings_.models, kDefaultModel).size() > 1; }

std::string HttpEngine::prepare(const std::string& modelSize) const {
  const std::string& url = settings_.baseUrl;
  if (url.empty()) return "No transcription service address is configured (\"http.base_url\").";
  bool ok = (url.rfind("http://", 0) == 0 && hasHost(url, 7)) || (url.rfind("https://", 0) == 0 && hasHost(url, 8));
  if (!ok) return "The transcription service address \"" + url.substr(0, 200) + "\" is not an http:// or https:// address.";
  if (modelFor(settings_.models, modelSize, kDefaultModel).empty()) return "No service model is set for " + modelSize + ".";
  return {};
}

TextOrError HttpEngine::transcribe(const std::filesystem::path& wav, const std::string& modelSize,
                                   const std::string& language, const ProgressFn& progress) const {
  if (std::string problem = prepare(modelSize); !problem.empty()) return {{}, problem};
  if (std::FILE* f = std::fopen(wav.c_str(), "rb")) std::fclose(f);
  else return {{}, "The recording " + wav.string() + " cannot be read."};
  const std::string& key = settings_.apiKey;
  const std::string endpoint = endpointFor(settings_.baseUrl);
  const std::string model = modelFor(settings_.models, modelSize, kDefaultModel);
  // Declared before the easy handle, so they outlive its use of them.
  HeaderList headers;
  Mime formOwner;
  Easy easy(curl_easy_init());
  if (!easy) return {{}, "The HTTP client could not be set up."};
  CURL* curl = easy.get();

  formOwner.reset(curl_mime_init(curl));
  curl_mime* form = formOwner.get();
  if (!form) throw std::bad_alloc();
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filedata(part, wav.c_str());
  curl_mime_type(part, "audio/wav");
  auto field = [&](const char* name, const std::string& value) {
    curl_mimepart* p = curl_mime_addpart(form);
    curl_mime_name(p, name);
    curl_mime_data(p, value.c_str(), CURL_ZERO_TERMINATED);
  };
  field("model", model);
  if (!language.empty()) field("language", language);
  field("response_format", "json");

  appendHeader(headers, "Accept: application/json");
  if (!key.empty()) appendHeader(headers, "Authorization: Bearer " + key);

  Transfer transfer;
  transfer.progress = &progress;
  char curlError[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
  // A redirect must not carry the key to another host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");

  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.failure) std::rethrow_exception(transfer.failure);

  TextOrError result;
  const std::string where = "The transcription service at " + settings_.baseUrl;
  if (transfer.abandoned) {
    result.error = where + " was not waited for.";
  } else if (rc != CURLE_OK && status == 0) {
    std::string detail = curlError[0] ? curlError : curl_easy_strerror(rc);
    result.error = where + " could not be reached: " + detail + ".";
  } else if (rc != CURLE_OK) {
    result.error = where + " answered incompletely: " + std::string(curlError[0] ? curlError : curl_easy_strerror(rc)) + ".";
  } else if (status < 200 || status >= 300) {
    std::string reason = serviceReason(transfer.body);
    result.error = where + " answered HTTP " + std::to_string(status) + (reason.empty() ? "." : ": " + reason);
  } else {
    auto doc = nlohmann::json::parse(transfer.body, nullptr, false);
    if (doc.is_object() && doc.contains("text") && doc["text"].is_string()) result.text = cleanTranscript(doc["text"].get<std::string>());
    else result.error = where + " answered without a \"text\" field.";
  }
  // The service may quote the key back (an "invalid key" message); it never reaches the user.
  result.error = withoutSecret(result.error, key);
  return result;
}

}  // namespace orvane::backend

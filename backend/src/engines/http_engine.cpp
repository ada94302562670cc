/*
 * Transcribes by posting the recording as a form to a service with OpenAI's transcription path and
 * taking "text" from the JSON answer. prepare judges the address and the model without contacting
 * the service, and transcribe runs it first, so an unusable configuration ends before a request is
 * made. Failures of the request are told apart in one chain of tests, and their message then
 * passes through a step that replaces the key.
 */
#include "engines/http_engine.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "engines/engine_text.h"
#include "engines/http_post.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace orvane::backend {
namespace {

// Used for a size without its own entry. With no models configured all sizes lead here, so
// usesModelSizes answers false.
constexpr const char* kDefaultModel = "whisper-1";

std::string withoutSecret(std::string text, const std::string& secret) {
  // An empty text is found at any position, so without this return the loop below would not end
  // when no key is set.
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "***");
  return text;
}

// The service's own explanation: OpenAI's {"error":{"message":...}}, or a short body.
std::string serviceReason(const std::string& body) {
  // A body that is not JSON gives a discarded value, which is no object, and falls through to the
  // plain text below.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object()) {
    auto error = doc.find("error");
    if (error != doc.end() && error->is_object() && error->contains("message") && (*error)["message"].is_string())
      return (*error)["message"].get<std::string>();
    if (error != doc.end() && error->is_string()) return error->get<std::string>();
    if (doc.contains("detail") && doc["detail"].is_string()) return doc["detail"].get<std::string>();
  }
  // Cut to 300 bytes and put on one line, as the body may be a whole HTML page. An empty body
  // gives an empty reason, which the caller leaves out.
  std::string text = body.substr(0, 300);
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

// The host (and port) of an address, without any user name or password it carries.
std::string hostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  // The path is cut off before the "@" is looked for, so an "@" in the path cannot be mistaken for
  // the end of the user part: "name:word@host:8000/v1" becomes "name:word@host:8000" and then
  // "host:8000".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
  return rest;
}

bool hasHost(const std::string& url, std::size_t schemeEnd) {
  return url.size() > schemeEnd && url[schemeEnd] != '/' && url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Trailing slashes go first, so that "/v1/" is recognised as "/v1". A base ending in "/v1" and one
// without it lead to the same endpoint.
std::string HttpEngine::endpointFor(const std::string& baseUrl) {
  std::string base = baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0) return base + "/audio/transcriptions";
  return base + "/v1/audio/transcriptions";
}

std::string HttpEngine::description() const { return "the transcription service at " + settings_.baseUrl; }

// Lists each model once, followed by the host: without a mapping, "Whisper (whisper-1 at
// localhost:8000)". Only the models are searched for Whisper, so a host name containing the word
// does not count.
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
  // rfind with position 0 can match only at the start, which makes it a prefix test. The scheme
  // has to be in lower case.
  bool ok = (url.rfind("http://", 0) == 0 && hasHost(url, 7)) || (url.rfind("https://", 0) == 0 && hasHost(url, 8));
  if (!ok) return "The transcription service address \"" + url.substr(0, 200) + "\" is not an http:// or https:// address.";
  if (modelFor(settings_.models, modelSize, kDefaultModel).empty()) return "No service model is set for " + modelSize + ".";
  return {};
}

TextOrError HttpEngine::transcribe(const std::filesystem::path& wav, const std::string& modelSize,
                                   const std::string& language, const ProgressFn& progress) const {
  if (std::string problem = prepare(modelSize); !problem.empty()) return {{}, problem};
  // Opened only to see that it can be read, so an unreadable recording gets its own message before
  // anything is sent.
  if (std::FILE* f = openFile(wav, "rb")) std::fclose(f);
  else return {{}, "The recording " + utf8Of(wav) + " cannot be read."};
  const std::string& key = settings_.apiKey;
  FormPost post;
  post.url = endpointFor(settings_.baseUrl);
  post.file = wav;
  post.fields.emplace_back("model", modelFor(settings_.models, modelSize, kDefaultModel));
  // Without a language the field is left out altogether rather than sent empty.
  if (!language.empty()) post.fields.emplace_back("language", language);
  post.fields.emplace_back("response_format", "json");
  post.headers.push_back("Accept: application/json");
  if (!key.empty()) post.headers.push_back("Authorization: Bearer " + key);
  post.timeoutSeconds = settings_.timeoutSeconds;
  // A pointer to the caller's function, which is sure to exist only until this method returns; the
  // post must not be kept longer.
  post.progress = &progress;
  const PostReply reply = postForm(post);

  TextOrError result;
  const std::string where = "The transcription service at " + settings_.baseUrl;
  // The order matters: giving up is reported as such whatever else the reply holds. A failure with
  // status 0 means no answer came, while a failure with a status means an answer that broke off,
  // even if that status was 200.
  if (reply.abandoned) {
    result.error = where + " was not waited for.";
  } else if (!reply.failure.empty() && reply.status == 0) {
    result.error = where + " could not be reached: " + reply.failure + ".";
  } else if (!reply.failure.empty()) {
    result.error = where + " answered incompletely: " + reply.failure + ".";
  } else if (reply.status < 200 || reply.status >= 300) {
    std::string reason = serviceReason(reply.body);
    result.error = where + " answered HTTP " + std::to_string(reply.status) + (reason.empty() ? "." : ": " + reason);
  } else {
    auto doc = nlohmann::json::parse(reply.body, nullptr, false);
    // cleanTranscript turns line breaks into single spaces. An empty "text" is a success with an
    // empty transcript, not an error.
    if (doc.is_object() && doc.contains("text") && doc["text"].is_string()) result.text = cleanTranscript(doc["text"].get<std::string>());
    else result.error = where + " answered without a \"text\" field.";
  }
  // The service may quote the key back (an "invalid key" message); it never reaches the user.
  result.error = withoutSecret(result.error, key);
  return result;
}

}  // namespace orvane::backend

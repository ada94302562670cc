#include "protocol/request.h"

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace orvane::backend {
namespace {
using nlohmann::json;

std::optional<std::string> textField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isLanguageCode(const std::string& code) {
  if (code.empty() || code.size() > 16 || code.front() == '-') return false;
  for (char c : code)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

std::string inQuotes(std::string_view text) { return "\"" + excerpt(text, 60) + "\""; }

// "<what it needs>, not "<what came>"." naming the value given, when there was one.
std::string needs(const std::string& what, const std::optional<std::string>& given) {
  return what + (given ? ", not " + inQuotes(*given) : std::string()) + ".";
}

}  // namespace

std::string_view sourceName(AudioSource source) {
  switch (source) {
    case AudioSource::System:
      return "system";
    case AudioSource::Microphone:
      return "microphone";
    case AudioSource::SystemAndMic:
      break;
  }
  return "system+mic";
}

std::optional<AudioSource> sourceFromName(std::string_view name) {
  for (auto s : {AudioSource::SystemAndMic, AudioSource::System, AudioSource::Microphone})
    if (sourceName(s) == name) return s;
  return std::nullopt;
}

std::string excerpt(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = maxBytes;
  // Back off continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

std::variant<Request, std::string> parseRequest(std::string_view line) {
  json doc = json::parse(line, nullptr, false);
  if (doc.is_discarded()) return std::string("The line is not JSON.");
  if (!doc.is_object()) return std::string("The line is not a JSON object.");
  auto action = textField(doc, "action");
  if (!action) return std::string("The request has no \"action\" text.");

  Request r;
  const std::string& a = *action;
  if (a == "toggle_recording") {
    r.kind = Request::Kind::ToggleRecording;
  } else if (a == "reload_model") {
    r.kind = Request::Kind::ReloadModel;
  } else if (a == "refresh_devices") {
    r.kind = Request::Kind::RefreshDevices;
  } else if (a == "set_audio_source") {
    r.kind = Request::Kind::SetAudioSource;
    auto source = textField(doc, "source");
    auto known = source ? sourceFromName(*source) : std::nullopt;
    if (!known) return needs("set_audio_source needs \"source\" \"system+mic\", \"system\" or \"microphone\"", source);
    r.source = *known;
  } else if (a == "set_model") {
    r.kind = Request::Kind::SetModel;
    auto model = textField(doc, "model");
    if (!model || !isModelSize(*model))
      return needs("set_model needs \"model\" \"tiny\", \"base\", \"small\", \"medium\" or \"large\"", model);
    r.model = *model;
  } else if (a == "set_language") {
    r.kind = Request::Kind::SetLanguage;
    auto code = textField(doc, "code");
    if (!code || !isLanguageCode(*code))
      return needs("set_language needs a \"code\" of letters and hyphens (at most 16), such as \"en\"", code);
    r.code = *code;
    r.name = textField(doc, "name").value_or("");
  } else {
    return "The action " + inQuotes(a) + " is unknown.";
  }
  return r;
}

}  // namespace orvane::backend

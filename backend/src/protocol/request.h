#pragma once
// Requests the shell writes to the backend's standard input, one JSON object per line, read
// into typed values. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capture/capture.h"

namespace orvane::backend {

struct Request {
  enum class Kind { ToggleRecording, SetAudioSource, SetLanguage, SetModel, ReloadModel, RefreshDevices };
  Kind kind = Kind::ToggleRecording;
  AudioSource source = AudioSource::SystemAndMic;  // set_audio_source
  std::string code, name;                          // set_language
  std::string model;                               // set_model
};

// The request on one line, or a sentence naming what is wrong with it.
std::variant<Request, std::string> parseRequest(std::string_view line);

std::string_view sourceName(AudioSource source);
std::optional<AudioSource> sourceFromName(std::string_view name);

// At most `maxBytes` of a text for quoting it back, cut at a character boundary, "…" when cut.
std::string excerpt(std::string_view text, std::size_t maxBytes = 200);

}  // namespace orvane::backend

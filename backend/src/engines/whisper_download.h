#pragma once
// Where a Whisper model is fetched from when it is not on disk: the hub repository the settings'
// pattern names for it, and the files of it the engine loads.
#include <string>

#include "config/settings.h"
#include "models/model_fetch.h"

namespace orvane::backend {

// The model name to fetch for a size: English-only where one is published and English is meant.
std::string whisperDownloadName(const std::string& size, const std::string& language);

// The repository of `name` ("base.en") by `whisper.hub_repo`, its encoder, decoder and tokens
// (full precision, which the engine prefers), into the application's model folder.
models::ModelRequest whisperModelRequest(const WhisperSettings& settings, const std::string& name);

}  // namespace orvane::backend

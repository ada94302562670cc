#pragma once
// Small pure helpers the engines share: argument templates, progress in a program's log lines,
// and cleaning a transcript.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::backend {

// Replaces {name} placeholders by their values in one pass (values are not expanded again);
// unknown placeholders stay as written.
std::string expandTemplate(std::string_view text, const std::map<std::string, std::string>& values);

// The percentage a speech-to-text program reports in one log line: whisper.cpp's
// "progress = 42%", or else the last whole number 0..100 written right before a "%".
std::optional<int> percentInLine(std::string_view line);

// A transcript as one text: segment time stamps ("[00:00:01.000 --> 00:00:04.000]") removed,
// each line trimmed, lines joined by single spaces.
std::string cleanTranscript(std::string_view raw);

// What each model size selects, smallest size first, each model once; a size without its own
// entry selects `fallback`, or its own name when `fallback` is empty.
std::vector<std::string> modelsBySize(const std::map<std::string, std::string>& models, const std::string& fallback);

// An engine's name for the page: "Whisper (detail)" when `configuration` names Whisper in any
// letter case, else the detail alone.
std::string engineName(const std::string& detail, std::string_view configuration);

// The last `count` non-empty lines of a log, trimmed, joined by " / ".
std::string lastLines(std::string_view log, int count);

}  // namespace orvane::backend

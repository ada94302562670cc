/*
 * Text functions that fill templates, find progress figures, clean transcripts and build the names
 * shown for engines; they keep no state between calls. Splitting and trimming work on views into
 * the caller's text, so the characters are copied only when a result is put together.
 */
#include "engines/engine_text.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "config/settings.h"

namespace orvane::backend {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop runs one step past the end to deliver the last piece, which may have no line end. A
  // carriage return also ends a line, so "\r\n" yields an extra empty line; both callers skip
  // those.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

std::string expandTemplate(std::string_view text, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i + 1);
      if (close != std::string_view::npos) {
        auto it = values.find(std::string(text.substr(i + 1, close - i - 1)));
        if (it != values.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    // An unknown or unclosed brace copies just this one character, so a placeholder further on is
    // still found: "{x{model}" keeps "{x" and expands {model}.
    out += text[i++];
  }
  return out;
}

std::optional<int> percentInLine(std::string_view line) {
  std::optional<int> found;
  for (std::size_t p = line.find('%'); p != std::string_view::npos; p = line.find('%', p + 1)) {
    std::size_t start = p;
    while (start > 0 && isDigit(line[start - 1]) && p - start < 4) --start;
    // At most four digits are gathered, which keeps stoi in range; a longer run is skipped. In
    // "10% of 250%" the 10 stays, because 250 is above 100 and does not replace it.
    if (start == p || (start > 0 && isDigit(line[start - 1]))) continue;
    int value = std::stoi(std::string(line.substr(start, p - start)));
    if (value <= 100) found = value;
  }
  return found;
}

std::string cleanTranscript(std::string_view raw) {
  std::string out;
  for (std::string_view line : linesOf(raw)) {
    line = trim(line);
    if (line.size() > 2 && line.front() == '[') {
      std::size_t close = line.find(']');
      // The bracket counts as a time stamp only with "-->" before the first "]", so "[Music]
      // hello" stays whole. A line holding nothing but a time stamp becomes empty and is dropped.
      if (close != std::string_view::npos && line.substr(0, close).find("-->") != std::string_view::npos)
        line = trim(line.substr(close + 1));
    }
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

std::string lastLines(std::string_view log, int count) {
  std::vector<std::string_view> kept;
  for (std::string_view line : linesOf(log)) {
    line = trim(line);
    if (!line.empty()) kept.push_back(line);
  }
  std::string out;
  // Five kept lines and a count of 3 start at index 2. The comparison comes first because the
  // unsigned subtraction would wrap with fewer lines than `count`.
  std::size_t from = kept.size() > static_cast<std::size_t>(count) ? kept.size() - count : 0;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += " / ";
    out += kept[i];
  }
  return out;
}

std::vector<std::string> modelsBySize(const std::map<std::string, std::string>& models, const std::string& fallback) {
  std::vector<std::string> chosen;
  for (std::string_view size : kModelSizes) {
    const std::string model = modelFor(models, std::string(size), fallback.empty() ? std::string(size) : fallback);
    // A linear search keeps the order of the sizes. With base and small both mapped to "a" and the
    // fallback "b", the result is "b", "a".
    if (std::find(chosen.begin(), chosen.end(), model) == chosen.end()) chosen.push_back(model);
  }
  return chosen;
}

std::string engineName(const std::string& detail, std::string_view configuration) {
  std::string lower(configuration);
  // The cast is needed because tolower is undefined for negative values, which non-ASCII bytes can
  // be where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("whisper") == std::string::npos) return detail;
  return "Whisper (" + detail + ")";
}

}  // namespace orvane::backend

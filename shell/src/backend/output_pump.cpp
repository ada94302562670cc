#include "backend/output_pump.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "backend/percent_scan.h"
#include "core/utf8_text.h"

namespace orvane {
namespace {

constexpr std::string_view kStdoutPrefix = "[python stdout] ";
constexpr std::string_view kStderrPrefix = "[python stderr] ";
constexpr std::string_view kTerminatedPrefix = "[python] process terminated: ";

// Deeper values are not taken as messages: printing them back would recurse without bound.
constexpr std::size_t kMaxJsonDepth = 128;

bool nestingWithinLimit(std::string_view text) {
  // Cheap passes first: with few brackets the depth cannot exceed the limit.
  if (text.size() <= kMaxJsonDepth) return true;
  std::size_t opens = 0;
  for (char c : text) opens += (c == '[') | (c == '{');
  if (opens <= kMaxJsonDepth) return true;
  std::size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Position just after the last LF or CR, or 0 when there is none.
std::size_t endOfLastChunk(std::string_view bytes) {
  for (std::size_t i = bytes.size(); i > 0; --i)
    if (bytes[i - 1] == '\n' || bytes[i - 1] == '\r') return i;
  return 0;
}

const char* findByte(std::string_view bytes, std::size_t from, char c) {
  if (from >= bytes.size()) return nullptr;
  return static_cast<const char*>(std::memchr(bytes.data() + from, c, bytes.size() - from));
}

nlohmann::ordered_json progressMessage() {
  return {{"type", "progress"},
          {"mode", "percent"},
          {"value", 0},
          {"source", "stderr_tqdm"},
          {"text", ""},
          {"fg", "orange"}};
}

// After a long line, give its memory back instead of keeping it for the next short one.
void releaseLargeBuffer(std::string& buffer) {
  constexpr std::size_t kKeep = std::size_t{1} << 20;
  if (buffer.capacity() > kKeep && buffer.size() <= kKeep / 2) std::string(buffer).swap(buffer);
}

constexpr std::string_view kFailurePrefix = "[python] output dropped: ";

// Output is untrusted and the process edge must go on reading; a failure while handling one
// piece (in practice only running out of memory) loses that piece, and says so.
template <typename F>
void guarded(const DiagnosticWriter& diagnostics, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    try {
      std::string line(kFailurePrefix);
      line += e.what();
      diagnostics(line);
    } catch (...) {
      // Not even the line fits: nothing more can be done here.
    }
  }
}

}  // namespace

std::string describeExit(const ProcessExit& exit) {
  std::string text = exit.code ? "exit code " + std::to_string(*exit.code) : "no exit code";
  text += exit.signal ? ", signal " + std::to_string(*exit.signal) : ", no signal";
  return text;
}

OutputPump::OutputPump(EventSink& events, DiagnosticWriter diagnostics, PumpLimits limits)
    : events_(events), diagnostics_(std::move(diagnostics)), limits_(limits) {
  if (!diagnostics_) diagnostics_ = [](std::string_view) {};
}

void OutputPump::diagnostic(std::string_view prefix, std::string_view text) {
  diagLine_.assign(prefix);
  diagLine_.append(text);
  diagnostics_(diagLine_);
}

// ---- standard output ----------------------------------------------------------------------
//
// The process facility hands on chunks that end after an LF (or a CR when no LF is at hand);
// since those cuts fall after ASCII bytes, decoding all complete chunks at once gives the same
// text as decoding them one by one. So everything up to the last LF/CR is taken at once and
// only the bytes after it wait.

void OutputPump::feedStdout(std::string_view bytes) {
  if (terminated_) return;
  guarded(diagnostics_, [&] {
    if (droppingStdoutLine_) {
      const char* lf = findByte(bytes, 0, '\n');
      if (!lf) return;
      bytes.remove_prefix(static_cast<std::size_t>(lf - bytes.data()) + 1);
      droppingStdoutLine_ = false;
    }
    const std::size_t cut = endOfLastChunk(bytes);
    if (cut == 0) {
      stdoutPending_.append(bytes);
    } else if (stdoutPending_.empty()) {
      takeStdoutText(bytes.substr(0, cut));
      stdoutPending_.assign(bytes.substr(cut));
    } else {
      // Only the held bytes and the read up to its first LF/CR need joining.
      std::size_t first = 0;
      while (bytes[first] != '\n' && bytes[first] != '\r') ++first;
      stdoutPending_.append(bytes.substr(0, first + 1));
      takeStdoutText(stdoutPending_);
      takeStdoutText(bytes.substr(first + 1, cut - first - 1));
      stdoutPending_.assign(bytes.substr(cut));
    }
    limitStdoutLine();
    releaseLargeBuffer(stdoutPending_);
    releaseLargeBuffer(decoded_);
  });
}

void OutputPump::takeStdoutText(std::string_view complete) {
  std::string_view text = complete;
  if (!utf8::isValid(complete)) {
    decoded_.clear();
    utf8::appendLossy(decoded_, complete);
    text = decoded_;
  }
  std::size_t pos = 0;
  if (!stdoutLine_.empty()) {
    const char* lf = findByte(text, 0, '\n');
    if (!lf) {
      stdoutLine_.append(text);
      return;
    }
    const std::size_t end = static_cast<std::size_t>(lf - text.data()) + 1;
    stdoutLine_.append(text.substr(0, end));
    takeStdoutLine(stdoutLine_);
    stdoutLine_.clear();
    releaseLargeBuffer(stdoutLine_);
    pos = end;
  }
  while (const char* lf = findByte(text, pos, '\n')) {
    const std::size_t end = static_cast<std::size_t>(lf - text.data()) + 1;
    takeStdoutLine(text.substr(pos, end - pos));
    pos = end;
  }
  stdoutLine_.append(text.substr(pos));
}

void OutputPump::takeStdoutLine(std::string_view line) {
  const std::string_view trimmed = utf8::trim(line);
  if (trimmed.empty()) return;
  if (nestingWithinLimit(trimmed)) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(trimmed.begin(), trimmed.end(), nullptr, false);
    if (!value.is_discarded()) {
      events_.send("python-message", value);
      return;
    }
  }
  diagnostic(kStdoutPrefix, trimmed);
}

void OutputPump::limitStdoutLine() {
  const std::size_t held = stdoutLine_.size() + stdoutPending_.size();
  if (held <= limits_.stdoutLineMax) return;
  std::string().swap(stdoutLine_);
  std::string().swap(stdoutPending_);
  droppingStdoutLine_ = true;
  diagnostic(kStdoutPrefix, "(dropped an unfinished line of more than " +
                                std::to_string(limits_.stdoutLineMax) + " bytes)");
}

// ---- standard error -----------------------------------------------------------------------

void OutputPump::feedStderr(std::string_view bytes) {
  if (terminated_) return;
  guarded(diagnostics_, [&] {
    // A chunk ends after the first LF of the data at hand, or after its first CR when the data
    // holds no LF. Held bytes never contain either, so the next LF is looked up only once.
    std::size_t pos = 0;
    const char* lf = findByte(bytes, 0, '\n');
    auto chunkEnd = [&]() -> std::size_t {
      if (lf && lf < bytes.data() + pos) lf = findByte(bytes, pos, '\n');
      if (lf) return static_cast<std::size_t>(lf - bytes.data()) + 1;
      const char* cr = findByte(bytes, pos, '\r');
      return cr ? static_cast<std::size_t>(cr - bytes.data()) + 1 : 0;
    };
    while (pos < bytes.size()) {
      const std::size_t end = chunkEnd();
      if (end == 0) {
        holdStderr(bytes.substr(pos));
        break;
      }
      if (stderrPending_.empty()) {
        takeStderrChunk(bytes.substr(pos, end - pos));
      } else {
        stderrPending_.append(bytes.substr(pos, end - pos));
        std::string chunk;
        chunk.swap(stderrPending_);
        takeStderrChunk(chunk);
        chunk.clear();
        stderrPending_.swap(chunk);  // keep the buffer's capacity for the next wait
      }
      pos = end;
    }
    releaseLargeBuffer(decoded_);
  });
}

void OutputPump::holdStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = limits_.stderrPendingMax > stderrPending_.size()
                                 ? limits_.stderrPendingMax - stderrPending_.size()
                                 : 0;
    if (bytes.size() <= room) {
      stderrPending_.append(bytes);
      return;
    }
    stderrPending_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    // Too much without a line end: hand it on now, keeping an unfinished character back.
    std::size_t cut = utf8::completePrefixLength(stderrPending_);
    if (cut == 0) cut = stderrPending_.size();
    takeStderrChunk(std::string_view(stderrPending_).substr(0, cut));
    stderrPending_.erase(0, cut);
  }
}

void OutputPump::appendToTail(std::string_view text) {
  // The buffer may hold up to twice the tail and is cut back in one move when it would grow
  // beyond that, so each appended byte costs constant work.
  if (text.size() >= kStderrTailBytes) {
    tail_.assign(text.substr(text.size() - kStderrTailBytes));
    return;
  }
  if (tail_.size() + text.size() > 2 * kStderrTailBytes) {
    const std::size_t keep = kStderrTailBytes - text.size();
    tail_.erase(0, tail_.size() - keep);
  }
  if (tail_.capacity() < 2 * kStderrTailBytes) tail_.reserve(2 * kStderrTailBytes);
  tail_.append(text);
}

std::string_view OutputPump::stderrTail() const {
  const std::string_view all = tail_;
  const std::size_t start = all.size() > kStderrTailBytes ? all.size() - kStderrTailBytes : 0;
  return all.substr(utf8::boundaryAtOrAfter(all, start));
}

void OutputPump::takeStderrChunk(std::string_view chunk) {
  std::string_view text = chunk;
  if (!utf8::isValid(chunk)) {
    decoded_.clear();
    utf8::appendLossy(decoded_, chunk);
    text = decoded_;
  }
  appendToTail(text);
  diagnostic(kStderrPrefix, utf8::trim(text));

  const std::string_view tail = stderrTail();
  const std::size_t start = tail.size() > kPercentWindowBytes ? tail.size() - kPercentWindowBytes : 0;
  const std::optional<int> percent = lastPercentIn(tail.substr(utf8::boundaryAtOrAfter(tail, start)));
  if (!percent || percent == lastPercent_) return;  // repeated redraws of one value say nothing new
  lastPercent_ = percent;
  // One message object, updated in place: a busy progress bar changes its counter often.
  if (progress_.is_null()) progress_ = progressMessage();
  progress_["value"] = *percent;
  std::string& label = progress_["text"].get_ref<std::string&>();
  label.assign("Transcribing\u2026 ");
  label.append(std::to_string(*percent));
  label.push_back('%');
  events_.send("python-message", progress_);
}

// ---- the end ------------------------------------------------------------------------------

void OutputPump::terminate(const ProcessExit& exit) {
  if (terminated_) return;
  guarded(diagnostics_, [&] {
    // The end of the streams delivers what was left. An unfinished stdout line is never a
    // message, so only standard error has something to hand on.
    if (!stderrPending_.empty()) {
      std::string rest;
      rest.swap(stderrPending_);
      takeStderrChunk(rest);
    }
  });
  terminated_ = true;
  guarded(diagnostics_, [&] {
    diagnostic(kTerminatedPrefix, describeExit(exit));
    nlohmann::ordered_json payload = {{"code", exit.code ? nlohmann::ordered_json(*exit.code) : nlohmann::ordered_json(nullptr)},
                              {"stderr", std::string(utf8::trim(stderrTail()))}};
    events_.send("python-terminated", payload);
  });
  std::string().swap(stdoutPending_);
  std::string().swap(stdoutLine_);
  std::string().swap(stderrPending_);
  std::string().swap(decoded_);
  std::string().swap(diagLine_);
  // The tail stays readable for whoever looks at the ended pump; it is at most two tails' worth.
}

PumpMemory OutputPump::memory() const {
  return {stdoutPending_.capacity(), stdoutLine_.capacity(), stderrPending_.capacity(), tail_.capacity()};
}

}  // namespace orvane

#pragma once
// Test support: a consultation's two voices on one timeline with its reference turns, from the
// synthesised consultation set in ~/.cache/orvane/consultations when it is there, else made here
// with espeak-ng's two voices; and the share of turn time a labelling gets right. Shared by the
// speaker tests and the benchmark.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/segmenter.h"
#include "pulse_server.h"
#include "speakers/attribute_speakers.h"
#include "wav_file.h"

namespace orvane::backend::testing {

namespace fs = std::filesystem;
inline constexpr std::size_t kRate = 16000;

struct Turn {
  Speaker speaker;
  double start, end;
};

struct Consultation {
  std::string name;
  std::vector<std::int16_t> clinician, patient;  // one timeline
  std::vector<Turn> turns;
};

inline Speaker speakerNamed(const std::string& name) {
  return name == "clinician" ? Speaker::Clinician : name == "patient" ? Speaker::Patient : Speaker::Unknown;
}

inline std::vector<Consultation> cachedSet() {
  std::vector<Consultation> set;
  const char* home = std::getenv("HOME");
  std::error_code ec;
  const fs::path root = fs::path(home ? home : "") / ".cache/orvane/consultations";
  if (!home || !fs::is_directory(root, ec)) return set;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (!fs::exists(entry.path() / ".complete", ec)) continue;
    for (int n = 1; fs::exists(entry.path() / ("visit-" + std::to_string(n) + ".turns.json"), ec); ++n) {
      const auto base = entry.path() / ("visit-" + std::to_string(n));
      Consultation c{"visit-" + std::to_string(n), readWav(base.string() + ".clinician.wav").samples,
                     readWav(base.string() + ".patient.wav").samples, {}};
      std::ifstream in(base.string() + ".turns.json");
      for (const auto& t : nlohmann::json::parse(in, nullptr, false))
        c.turns.push_back({speakerNamed(t.value("speaker", "")), t.value("start_seconds", 0.0), t.value("end_seconds", 0.0)});
      if (!c.clinician.empty() && c.clinician.size() == c.patient.size()) set.push_back(std::move(c));
    }
    if (!set.empty()) break;
  }
  return set;
}

// Runs a program; false when it had not ended within `limit` (it is then killed). What it made
// is checked by the caller.
inline bool ranInTime(const std::vector<std::string>& args, std::chrono::seconds limit = std::chrono::minutes(1)) {
  Child child(args, true);
  for (long i = 0; i < limit.count() * 10; ++i) {
    if (child.exited()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// espeak-ng writes 22050 Hz: brought to 16 kHz by linear interpolation.
inline std::vector<std::int16_t> spoken(const fs::path& folder, const std::string& voice, const std::string& text) {
  const fs::path wav = folder / "say.wav";
  fs::remove(wav);
  if (!ranInTime({"espeak-ng", "-v", voice, "-w", wav.string(), text})) return {};
  const auto read = readWav(wav);
  std::vector<std::int16_t> out;
  if (read.sampleRate == 0) return out;
  const double step = static_cast<double>(read.sampleRate) / kRate;
  for (double at = 0; at + 1 < read.samples.size(); at += step) {
    const auto i = static_cast<std::size_t>(at);
    const double f = at - static_cast<double>(i);
    out.push_back(static_cast<std::int16_t>((1 - f) * read.samples[i] + f * read.samples[i + 1]));
  }
  return out;
}

inline std::vector<Consultation> synthesisedSet() {
  const TempFolder folder;
  const std::pair<Speaker, const char*> lines[] = {
      {Speaker::Clinician, "Hello, what brings you in today?"},
      {Speaker::Patient, "I have had a cough for two weeks, and a fever since Sunday."},
      {Speaker::Clinician, "Any shortness of breath or chest pain?"},
      {Speaker::Patient, "I get breathless on the stairs."},
      {Speaker::Clinician, "Your temperature is thirty eight point two. This looks like a chest infection."},
  };
  Consultation c{"espeak-ng", {}, {}, {}};
  auto place = [&](Speaker who, const std::vector<std::int16_t>& audio) {
    const double start = static_cast<double>(c.clinician.size()) / kRate + 0.45;
    c.clinician.resize(c.clinician.size() + kRate * 45 / 100);
    c.patient.resize(c.clinician.size());
    auto& mine = who == Speaker::Clinician ? c.clinician : c.patient;
    auto& other = who == Speaker::Clinician ? c.patient : c.clinician;
    mine.insert(mine.end(), audio.begin(), audio.end());
    other.resize(mine.size());
    c.turns.push_back({who, start, static_cast<double>(mine.size()) / kRate});
  };
  for (const auto& [who, text] : lines) {
    const auto audio = spoken(folder.path(), who == Speaker::Clinician ? "en-us" : "en-gb+f3", text);
    if (audio.empty()) return {};
    place(who, audio);
  }
  return {c};
}

// The Piper-synthesised set, made first when it is not cached yet (tests/data/consultations/
// synthesise.sh: two Piper voices from the Hugging Face hub, a minute or two once); empty when it
// cannot be made.
inline std::vector<Consultation> piperSet() {
  if (auto cached = cachedSet(); !cached.empty()) return cached;
  if (!ranInTime({"bash", ORVANE_SOURCE_DIR "/tests/data/consultations/synthesise.sh"}, std::chrono::minutes(10))) return {};
  return cachedSet();
}

inline const std::vector<Consultation>& consultations() {
  static const std::vector<Consultation> set = [] {
    auto cached = cachedSet();
    return cached.empty() ? synthesisedSet() : cached;
  }();
  return set;
}

inline std::vector<std::int16_t> mixOf(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::vector<std::int16_t> mixed(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<std::int16_t>(std::clamp((i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0), -32768, 32767));
  return mixed;
}

// The patient's voice as the mic hears it from the speakers: -20 dB, 30 ms late.
inline std::vector<std::int16_t> withEcho(const std::vector<std::int16_t>& mic, const std::vector<std::int16_t>& system) {
  std::vector<std::int16_t> echo(mic.size());
  for (std::size_t i = kRate * 3 / 100; i < echo.size() && i - kRate * 3 / 100 < system.size(); ++i)
    echo[i] = static_cast<std::int16_t>(system[i - kRate * 3 / 100] / 10);
  return mixOf(mic, echo);
}

// A room's hiss on the mic, about -50 dBFS.
inline std::vector<std::int16_t> withHiss(const std::vector<std::int16_t>& mic) {
  std::vector<std::int16_t> hiss(mic.size());
  std::uint32_t state = 12345;
  for (auto& s : hiss) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(static_cast<int>(state >> 24) - 128);
  }
  return mixOf(mic, hiss);
}

// The segments the command and HTTP engines get: cut at pauses, at most 30 s.
inline std::vector<TimeSpan> segmentsOf(const std::vector<std::int16_t>& mixed) {
  Segmenter segmenter(SegmentRules::forMaxSeconds(30));
  std::vector<TimeSpan> segments;
  double last = 0;
  for (auto cut : segmenter.take(mixed)) {
    segments.push_back({last, static_cast<double>(cut) / kRate});
    last = segments.back().endSeconds;
  }
  segments.push_back({last, static_cast<double>(mixed.size()) / kRate});
  return segments;
}

inline Speaker speakerAt(const std::vector<SpeakerSegment>& parts, double t) {
  for (const auto& p : parts)
    if (t >= p.startSeconds && t < p.endSeconds) return p.speaker;
  return Speaker::Unknown;
}

// The share of the reference turns' time labelled with their speaker (while two talk at once,
// either is right), in 10 ms steps.
inline double accuracy(const std::vector<SpeakerSegment>& parts, const std::vector<Turn>& turns) {
  std::size_t right = 0, all = 0;
  for (const Turn& turn : turns)
    for (double t = turn.start; t < turn.end; t += 0.01) {
      ++all;
      const Speaker said = speakerAt(parts, t);
      right += std::any_of(turns.begin(), turns.end(),
                           [&](const Turn& other) { return other.speaker == said && t >= other.start && t < other.end; });
    }
  return all ? static_cast<double>(right) / static_cast<double>(all) : 0;
}

}  // namespace orvane::backend::testing

#pragma once
// Real recorded speech with its reference transcripts, from Debian's pocketsphinx-testdata, and
// the word error rate of a transcript against its reference. Shared by the engine tests and the
// benchmark.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/wav_writer.h"

namespace orvane::backend::testing {

inline const std::filesystem::path kSpeechTestData = "/usr/share/pocketsphinx/test/data";

struct SpeechSample {
  std::filesystem::path wav;  // 16 kHz 16-bit mono
  std::string reference;      // lower-case words
};

// Lower-case words, punctuation dropped.
inline std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Word-level edit distance (substitutions, deletions, insertions) of the hypothesis.
inline std::size_t wordErrors(const std::string& reference, const std::string& hypothesis) {
  const auto ref = wordsOf(reference), hyp = wordsOf(hypothesis);
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hyp.size()];
}

// The librivox set: five sentences of "Sense and Sensibility" read aloud. Its transcription file
// holds lines "<s> words </s> (file id)".
inline std::vector<SpeechSample> librivoxSamples() {
  const auto dir = kSpeechTestData / "librivox";
  std::vector<SpeechSample> samples;
  std::ifstream in(dir / "transcription");
  std::string line;
  while (std::getline(in, line)) {
    const auto open = line.rfind('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string words = line.substr(0, open);
    for (const char* tag : {"<s>", "</s>"})
      for (auto at = words.find(tag); at != std::string::npos; at = words.find(tag)) words.erase(at, std::string(tag).size());
    samples.push_back({dir / (line.substr(open + 1, close - open - 1) + ".wav"), words});
  }
  return samples;
}

// One recording of speech made from the librivox set: its sentences over and over, each
// followed by a second of silence, cut at `seconds` (0: the set once). The set's files have a
// plain 44-byte header.
inline std::vector<std::int16_t> librivoxRecording(std::size_t seconds = 0) {
  std::vector<std::int16_t> all;
  const auto samples = librivoxSamples();
  if (samples.empty()) return all;
  do {
    for (const auto& s : samples) {
      std::ifstream in(s.wav, std::ios::binary);
      in.seekg(44);
      for (int lo, hi; (lo = in.get()) != EOF && (hi = in.get()) != EOF;) all.push_back(static_cast<std::int16_t>(lo | hi << 8));
      all.insert(all.end(), 16000, 0);
    }
  } while (all.size() < seconds * 16000);
  if (seconds) all.resize(seconds * 16000);
  return all;
}

// Writes 16 kHz mono samples as a WAV file, as the recorder would.
inline std::filesystem::path writeSpeechWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  out << wavHeader(16000, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) out.put(static_cast<char>(s & 0xff)).put(static_cast<char>((s >> 8) & 0xff));
  return path;
}

}  // namespace orvane::backend::testing

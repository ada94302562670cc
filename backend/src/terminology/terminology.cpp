#include "terminology/terminology.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace orvane::backend {
namespace {

// Bytes of UTF-8 sequences count as letters, so words in other scripts stay whole.
bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c >= 0x80;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

struct Token {
  std::size_t begin, end;
};

// A word of the text against a lower-case word of the table.
bool sameWord(std::string_view text, const Token& t, const std::string& lower) {
  if (t.end - t.begin != lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (lowerAscii(text[t.begin + i]) != lower[i]) return false;
  return true;
}

// Words of the text. Apostrophes at a word's edges are quotation marks, not part of it.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(text.size() / 4);
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isWordByte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t begin = i;
    while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t end = i;
    while (begin < end && text[begin] == '\'') ++begin;
    while (end > begin && text[end - 1] == '\'') --end;
    if (begin < end) tokens.push_back({begin, end});
  }
  return tokens;
}

// Words of a phrase stand apart by a run of white space, or by one hyphen ("x-ray").
bool phraseGap(std::string_view text, const Token& a, const Token& b) {
  if (b.begin <= a.end) return false;
  if (b.begin == a.end + 1 && text[a.end] == '-') return true;
  for (std::size_t i = a.end; i < b.begin; ++i)
    if (!isSpace(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string> splitWords(std::string_view phrase) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < phrase.size()) {
    while (i < phrase.size() && isSpace(static_cast<unsigned char>(phrase[i]))) ++i;
    std::size_t begin = i;
    while (i < phrase.size() && !isSpace(static_cast<unsigned char>(phrase[i]))) ++i;
    if (i > begin) words.push_back(lowered(phrase.substr(begin, i - begin)));
  }
  return words;
}

bool isWholeWord(const std::string& word) {
  if (word.front() == '\'' || word.back() == '\'') return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return isWordByte(static_cast<unsigned char>(c)); });
}

}  // namespace

std::variant<TerminologyTable, std::string> TerminologyTable::parse(std::string_view text) {
  TerminologyTable table;
  std::unordered_map<std::string, std::size_t> seen;  // joined phrase → line
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte-order mark
    std::string_view content = trimmed(line);
    if (content.empty() || content.front() == '#') continue;
    const std::string where = "line " + std::to_string(lineNo);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return where + ": no tab between the phrase and the term";
    std::string_view phrase = trimmed(line.substr(0, tab));
    std::string_view term = trimmed(line.substr(tab + 1));
    if (phrase.empty() || term.empty()) return where + ": the phrase or the term is empty";
    TermEntry entry{splitWords(phrase), std::string(phrase), std::string(term)};
    for (const auto& w : entry.words)
      if (!isWholeWord(w)) return where + ": the phrase \"" + std::string(phrase) + "\" holds a character other than letters, digits and apostrophes";
    std::string key;
    for (const auto& w : entry.words) key += (key.empty() ? "" : " ") + w;
    if (auto it = seen.find(key); it != seen.end())
      return where + ": the phrase \"" + std::string(phrase) + "\" is already on line " + std::to_string(it->second);
    seen.emplace(key, lineNo);
    table.entries_.push_back(std::move(entry));
  }
  for (std::size_t i = 0; i < table.entries_.size(); ++i) table.byFirstWord_[table.entries_[i].words.front()].push_back(i);
  for (auto& [first, list] : table.byFirstWord_) {
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      const auto& ea = table.entries_[a];
      const auto& eb = table.entries_[b];
      if (ea.words.size() != eb.words.size()) return ea.words.size() > eb.words.size();
      return ea.phrase.size() > eb.phrase.size();
    });
  }
  return table;
}

std::string TerminologyTable::rewrite(std::string_view text) const {
  const std::vector<Token> tokens = tokenize(text);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t copied = 0;
  std::string first;
  for (std::size_t i = 0; i < tokens.size();) {
    const TermEntry* match = nullptr;
    first.assign(text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin));
    for (char& c : first) c = lowerAscii(c);
    if (auto it = byFirstWord_.find(first); it != byFirstWord_.end()) {
      for (std::size_t index : it->second) {
        const TermEntry& e = entries_[index];
        if (i + e.words.size() > tokens.size()) continue;
        bool same = true;
        for (std::size_t k = 1; k < e.words.size() && same; ++k)
          same = sameWord(text, tokens[i + k], e.words[k]) && phraseGap(text, tokens[i + k - 1], tokens[i + k]);
        if (same) {
          match = &e;
          break;
        }
      }
    }
    if (!match) {
      ++i;
      continue;
    }
    const Token& first = tokens[i];
    const Token& last = tokens[i + match->words.size() - 1];
    out.append(text.substr(copied, first.begin - copied));
    std::string term = match->term;
    const char lead = text[first.begin];
    if (lead >= 'A' && lead <= 'Z' && term[0] >= 'a' && term[0] <= 'z') term[0] = static_cast<char>(term[0] - 'a' + 'A');
    out += term;
    copied = last.end;
    i += match->words.size();
  }
  out.append(text.substr(copied));
  return out;
}

const TerminologyTable& shippedTerminology() {
  // The shipped table is checked by the tests, so a parse failure here cannot reach a user.
  static const TerminologyTable table = [] {
    auto parsed = TerminologyTable::parse(kEmbeddedMedicalTerms());
    if (auto* t = std::get_if<TerminologyTable>(&parsed)) return std::move(*t);
    return TerminologyTable{};
  }();
  return table;
}

std::variant<TerminologyTable, std::string> loadTerminologyFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path.string();
  std::ostringstream bytes;
  bytes << in.rdbuf();
  auto parsed = TerminologyTable::parse(bytes.str());
  if (auto* error = std::get_if<std::string>(&parsed)) return path.string() + ", " + *error;
  return parsed;
}

std::string medicalVersion(const TerminologyTable& table, std::string_view language, std::string_view text) {
  const bool english = language.empty() || language == "en" || language.starts_with("en-") || language.starts_with("en_");
  return english ? table.rewrite(text) : std::string(text);
}

}  // namespace orvane::backend

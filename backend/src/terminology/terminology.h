#pragma once
// Lay phrases rewritten as medical terms ("heart attack" → "myocardial infarction"). Pure: the
// table is parsed from text, and rewriting touches nothing but strings.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orvane::backend {

struct TermEntry {
  std::vector<std::string> words;  // the lay phrase, lower case, one word each
  std::string phrase;              // the lay phrase as written in the table
  std::string term;                // what replaces it
};

class TerminologyTable {
 public:
  // Lines "lay phrase<TAB>medical term"; blank lines and lines starting with '#' are skipped.
  // A line without a tab, an empty side, a phrase with other than word characters, or a phrase
  // listed twice (in any letter case) is an error naming the line.
  static std::variant<TerminologyTable, std::string> parse(std::string_view text);

  // Every phrase of the table replaced where it stands as whole words (letters, digits and
  // apostrophes make up a word; the phrase's words may be apart by any run of white space or
  // one hyphen),
  // longest phrase first, in any letter case. A match that starts with a capital letter gets a
  // capitalised term.
  std::string rewrite(std::string_view text) const;

  std::size_t size() const { return entries_.size(); }
  const std::vector<TermEntry>& entries() const { return entries_; }

 private:
  std::vector<TermEntry> entries_;
  // First word → entries starting with it, longest (in words, then in characters) first.
  std::unordered_map<std::string, std::vector<std::size_t>> byFirstWord_;
};

// The medical version of a transcript in `language` (a code such as "en-GB"): the tables' phrases
// are English, so a text in another language stays as it is.
std::string medicalVersion(const TerminologyTable& table, std::string_view language, std::string_view text);

// The table shipped inside the program.
std::string_view kEmbeddedMedicalTerms();
const TerminologyTable& shippedTerminology();

// A table file chosen in the configuration, or the text of why it cannot be used.
std::variant<TerminologyTable, std::string> loadTerminologyFile(const std::filesystem::path& path);

}  // namespace orvane::backend

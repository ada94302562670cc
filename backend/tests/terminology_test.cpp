// Rewriting lay phrases as medical terms, and the table shipped with the program.
#include <gtest/gtest.h>

#include <set>

#include "terminology/terminology.h"

namespace orvane::backend {
namespace {

TerminologyTable tableOf(const std::string& text) {
  auto parsed = TerminologyTable::parse(text);
  if (auto* error = std::get_if<std::string>(&parsed)) ADD_FAILURE() << *error;
  return std::get_if<TerminologyTable>(&parsed) ? std::get<TerminologyTable>(parsed) : TerminologyTable{};
}

TEST(Terminology, RewritesWholePhrasesLongestFirstKeepingTheFirstLettersCase) {
  const TerminologyTable table = tableOf(
      "# comment\n"
      "\n"
      "heart attack\tmyocardial infarction\n"
      "belly\tabdomen\n"
      "belly button\tumbilicus\n"
      "high blood pressure\thypertension\n"
      "blood pressure\tBP reading\n"
      "x ray\tradiograph\n"
      "athlete's foot\ttinea pedis\n"
      "stroke\tcerebrovascular accident\n"
      "heat stroke\theatstroke\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"He had a heart attack.", "He had a myocardial infarction."},
      {"Heart attack last year", "Myocardial infarction last year"},
      {"HEART ATTACK", "Myocardial infarction"},
      {"heart\n  attack", "myocardial infarction"},                       // any white space between words
      {"heart, attack", "heart, attack"},                                 // punctuation breaks a phrase
      {"pain near the belly button", "pain near the umbilicus"},          // longest first
      {"her belly; belly-button; bellybutton", "her abdomen; umbilicus; bellybutton"},
      {"Belly pain", "Abdomen pain"},
      {"high blood pressure and blood pressure", "hypertension and BP reading"},
      {"an x-ray of the chest", "an radiograph of the chest"},            // a hyphen joins words too
      {"athlete's foot", "tinea pedis"},
      {"athletes foot", "athletes foot"},
      {"'belly'", "'abdomen'"},                                           // quotes are not part of a word
      {"bellyache, potbelly, belly2", "bellyache, potbelly, belly2"},    // never inside a word
      {"stroke and heat stroke", "cerebrovascular accident and heatstroke"},
      {"Bauchschmerzen im Bauch", "Bauchschmerzen im Bauch"},
      {"élan belly", "élan abdomen"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(table.rewrite(in), out) << in;
}

TEST(Terminology, RefusesBrokenTables) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"belly abdomen\n", "line 1: no tab"},
      {"# a\n\nbelly\t\n", "line 3: the phrase or the term is empty"},
      {"belly\tabdomen\nBelly\tstomach\n", "line 2: the phrase \"Belly\" is already on line 1"},
      {"heart  attack\tMI\nheart attack\tmyocardial infarction\n", "is already on line 1"},
      {"belly-button\tumbilicus\n", "other than letters"},
  };
  for (const auto& [text, fragment] : cases) {
    auto parsed = TerminologyTable::parse(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_NE(std::get<std::string>(parsed).find(fragment), std::string::npos) << std::get<std::string>(parsed);
  }
}

TEST(Terminology, ShippedTableLoadsWithManyDistinctPhrases) {
  auto parsed = TerminologyTable::parse(kEmbeddedMedicalTerms());
  ASSERT_TRUE(std::holds_alternative<TerminologyTable>(parsed)) << std::get<std::string>(parsed);
  const auto& table = std::get<TerminologyTable>(parsed);
  EXPECT_GE(table.size(), 150u);
  EXPECT_EQ(shippedTerminology().size(), table.size());
  std::set<std::string> phrases;
  for (const auto& e : table.entries()) {
    std::string key;
    for (const auto& w : e.words) key += w + " ";
    EXPECT_TRUE(phrases.insert(key).second) << e.phrase;
  }
  const std::vector<std::pair<std::string, std::string>> examples = {
      {"high blood pressure", "hypertension"},
      {"My heart attack", "My myocardial infarction"},
      {"Belly hurts", "Abdomen hurts"},
      {"sugar disease", "diabetes mellitus"},
      {"belly button", "umbilicus"},
      {"kidney stone", "nephrolithiasis"},
      {"a stroke", "a cerebrovascular accident"},
      {"a cold and back pain after the shot", "a cold and dorsalgia after the shot"},
  };
  for (const auto& [in, out] : examples) EXPECT_EQ(shippedTerminology().rewrite(in), out);
}

TEST(Terminology, OnlyEnglishTextsGetAMedicalVersion) {
  struct Case {
    std::string language, text, medical;
  };
  const std::vector<Case> cases = {
      {"en", "My belly hurts after a heart attack.", "My abdomen hurts after a myocardial infarction."},
      {"en-GB", "a heart attack", "a myocardial infarction"},
      {"", "a heart attack", "a myocardial infarction"},
      {"de", "Der Patient hatte einen heart attack.", "Der Patient hatte einen heart attack."},
      {"fr-FR", "une crise cardiaque", "une crise cardiaque"},
  };
  for (const Case& c : cases) EXPECT_EQ(medicalVersion(shippedTerminology(), c.language, c.text), c.medical) << c.language;
}

}  // namespace
}  // namespace orvane::backend

// How fast the shipped terminology table rewrites transcripts of typical and long lengths.
#include <benchmark/benchmark.h>

#include <string>

#include "terminology/terminology.h"

namespace {

// Words are estimated at six bytes each and the text grows by the whole 211-byte pair, so the
// result overshoots: for 150 words the loop stops at five copies, 1055 bytes.
std::string transcript(std::size_t words) {
  static const char* kSentence =
      "The patient says her belly hurts since Monday, she had a heart attack in 2019 and has high blood pressure. "
      "She feels short of breath when climbing stairs and takes water pills and painkillers for her back pain. ";
  std::string text;
  while (text.size() / 6 < words) text += kSentence;
  return text;
}

// The table is fetched and the text built before the loop, so the timing covers rewriting alone;
// the byte rate counts input text, not the rewritten result.
void RewriteTranscript(benchmark::State& state) {
  const auto& table = orvane::backend::shippedTerminology();
  const std::string text = transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(table.rewrite(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// A minute of speech is about 150 words; an hour about 9000.
BENCHMARK(RewriteTranscript)->Arg(150)->Arg(9000)->Unit(benchmark::kMicrosecond);

// Parses the embedded terms afresh in each iteration, the cost that RewriteTranscript leaves out.
void ParseShippedTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orvane::backend::TerminologyTable::parse(orvane::backend::kEmbeddedMedicalTerms()));
}
BENCHMARK(ParseShippedTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

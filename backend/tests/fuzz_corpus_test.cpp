// Replays the fuzz targets' kept inputs (seeds and every input that once found a fault) through
// the WAV reader, the request parser and the hub listing's parser, so a fault found once stays fixed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "hub_listing_input.h"
#include "request_input.h"
#include "wav_input.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;

std::vector<fs::path> keptInputs(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"seeds", "regressions"}) {
    const fs::path folder = fs::path(ORVANE_SOURCE_DIR) / "backend" / "fuzz" / kind / target;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  return files;
}

TEST(FuzzCorpus, WavReaderOnEveryKeptInput) {
  const auto files = keptInputs("wav_reader_fuzz");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) EXPECT_EQ(fuzz::readWavFile(file), "") << file;
}

TEST(FuzzCorpus, RequestParserOnEveryKeptInput) {
  const auto files = keptInputs("request_fuzz");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::parseRequestStream(bytes), "") << file;
  }
}

TEST(FuzzCorpus, HubListingOnEveryKeptInput) {
  const auto files = keptInputs("hub_listing_fuzz");
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::parseHubListing(bytes), "") << file;
  }
}

}  // namespace
}  // namespace orvane::backend

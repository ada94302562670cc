// The WAV reader on crafted files: every length a file can claim, truncations and padding.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/wav_reader.h"
#include "support/temp_dir.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff), static_cast<char>(v >> 16 & 0xff),
          static_cast<char>(v >> 24 & 0xff)};
}
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }

// A chunk claiming `length` bytes, followed by `body` whatever its size.
std::string chunk(const char* id, std::uint32_t length, const std::string& body) {
  return std::string(id, 4) + le32(length) + body;
}
std::string chunk(const char* id, const std::string& body) {
  return chunk(id, static_cast<std::uint32_t>(body.size()), body) + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string pcm(std::uint32_t rate = 16000) {
  return le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
}
std::string samples(std::initializer_list<std::int16_t> values) {
  std::string bytes;
  for (std::int16_t v : values) bytes += le16(static_cast<std::uint16_t>(v));
  return bytes;
}
std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

struct Read {
  bool opened = false;
  std::string error;
  std::vector<std::int16_t> samples;
};

Read readAll(const fs::path& file) {
  Read result;
  WavReader reader;
  result.opened = reader.open(file, 16000, result.error);
  std::vector<std::int16_t> piece;
  while (result.opened && reader.read(3, piece, result.error) && !piece.empty())
    result.samples.insert(result.samples.end(), piece.begin(), piece.end());
  return result;
}

TEST(WavReader, CraftedFiles) {
  orvane::testing::TempDir dir;
  const std::string fmt = chunk("fmt ", pcm());
  const std::string sound = samples({1, -2, 3});
  const std::string hiddenData = chunk("data", samples({7, 7, 7, 7}));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::int16_t> samples;  // when it opens
    const char* errorPart;              // when it does not
  };
  const Case cases[] = {
      {"a plain file", riff(fmt + chunk("data", sound)), {1, -2, 3}, nullptr},
      {"a chunk claiming 8 bytes short of 4 GiB (a seek back onto itself with 32-bit offsets)",
       riff(fmt + chunk("LIST", 0xFFFFFFF8u, "") + chunk("data", sound)), {}, "damaged WAV header"},
      {"a chunk claiming 4 GiB less one byte (its padded length wraps to zero)",
       riff(fmt + chunk("LIST", 0xFFFFFFFFu, hiddenData)), {}, "damaged WAV header"},
      {"a format chunk claiming 4 GiB less one byte",
       riff(chunk("fmt ", 0xFFFFFFFFu, pcm()) + chunk("data", sound)), {}, "damaged WAV header"},
      {"a chunk longer than the file", riff(fmt + chunk("LIST", 100, "abcd") + chunk("data", sound)), {},
       "damaged WAV header"},
      {"a data chunk longer than the file (a recorder that died)",
       riff(fmt + chunk("data", 1000, sound)), {1, -2, 3}, nullptr},
      {"a data chunk of 4 GiB less one byte", riff(fmt + chunk("data", 0xFFFFFFFFu, sound)), {1, -2, 3}, nullptr},
      {"a data chunk of an odd length", riff(fmt + chunk("data", 5, sound)), {1, -2}, nullptr},
      {"odd-sized chunks with their pad bytes",
       riff(fmt + chunk("LIST", "abc") + chunk("note", "x") + chunk("data", sound)), {1, -2, 3}, nullptr},
      {"an odd-sized chunk whose pad byte is missing at the end", riff(fmt + chunk("LIST", 3, "abc")), {},
       "holds no sound data"},
      {"a longer format chunk", riff(chunk("fmt ", pcm() + le16(0)) + chunk("data", sound)), {1, -2, 3}, nullptr},
      {"a format chunk too short", riff(chunk("fmt ", pcm().substr(0, 14)) + chunk("data", sound)), {},
       "damaged format header"},
      {"data before the format", riff(chunk("data", sound) + fmt), {}, "damaged WAV header"},
      {"another sample rate", riff(chunk("fmt ", pcm(44100)) + chunk("data", sound)), {}, "is not 16 kHz"},
      {"no data chunk", riff(fmt + chunk("LIST", "abcd")), {}, "holds no sound data"},
      {"an empty file", "", {}, "is not a WAV file"},
      {"the RIFF header cut", "RIFF" + le32(4) + "WA", {}, "is not a WAV file"},
      {"the RIFF header alone", riff(""), {}, "holds no sound data"},
      {"a chunk header cut", riff(fmt + "dat"), {}, "holds no sound data"},
      {"the format chunk cut", riff(fmt.substr(0, 14)), {}, "damaged WAV header"},
      {"the data chunk's length cut", riff(fmt + "data" + le16(6)), {}, "holds no sound data"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / ("case" + std::to_string(n++) + ".wav");
    std::ofstream(file, std::ios::binary) << c.bytes;
    const Read got = readAll(file);
    if (c.errorPart) {
      EXPECT_FALSE(got.opened);
      EXPECT_NE(got.error.find(c.errorPart), std::string::npos) << got.error;
    } else {
      EXPECT_TRUE(got.opened) << got.error;
      EXPECT_EQ(got.samples, c.samples);
    }
  }
}

TEST(WavReader, SkipsWhatWasAlreadyTaken) {
  orvane::testing::TempDir dir;
  const fs::path file = dir.path() / "five.wav";
  // The header counts six samples, the file holds five (a recorder that died).
  std::ofstream(file, std::ios::binary) << riff(chunk("fmt ", pcm()) + chunk("data", 12, samples({1, 2, 3, 4, 5})));
  struct Case {
    std::uint64_t skip;
    std::vector<std::int16_t> rest;
  };
  const Case cases[] = {{0, {1, 2, 3, 4, 5}}, {2, {3, 4, 5}}, {5, {}}, {6, {}}, {1000, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    WavReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(file, 16000, error)) << error;
    ASSERT_TRUE(reader.skip(c.skip, error)) << error;
    std::vector<std::int16_t> rest, piece;
    while (reader.read(2, piece, error) && !piece.empty()) rest.insert(rest.end(), piece.begin(), piece.end());
    EXPECT_EQ(error, "");
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(reader.samplesRead(), reader.totalSamples());
  }
}

}  // namespace
}  // namespace orvane::backend

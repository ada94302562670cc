#include "files/audio_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string wavBytes(std::uint32_t dataBytes) {
  std::string h = "RIFF";
  auto u32 = [&h](std::uint32_t v) { for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  u32(36 + dataBytes);
  h += "WAVEfmt ";
  u32(16);
  h += std::string("\x01\x00\x01\x00", 4);  // PCM, mono
  u32(16000);
  u32(32000);
  h += std::string("\x02\x00\x10\x00", 4);  // block align 2, 16 bits
  h += "data";
  u32(dataBytes);
  return h + std::string(dataBytes, '\x01');
}

TEST(OpenWavFile, OpensAWavFileAtItsStart) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "mixed é.wav";
  testing::writeFile(file, wavBytes(3200));
  Result<AudioFile> got = openWavFile(file.string());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->bytes, 44u + 3200u);
  char first[4] = {};
  ASSERT_EQ(std::fread(first, 1, 4, got->file.get()), 4u);
  EXPECT_EQ(std::string(first, 4), "RIFF");
}

TEST(OpenWavFile, RefusesWhatIsNotAWavFileOnDisk) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "empty.wav", "");
  testing::writeFile(dir.path() / "notes.txt", "hello, this is not audio");
  testing::writeFile(dir.path() / "short.wav", "RIFF");
  fs::create_directory(dir.path() / "folder.wav");
  const std::string base = dir.path().string();
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "Invalid file path"},
      {base + "/empty.wav" + std::string(1, '\0') + "x", "Invalid file path"},
      {base + "/missing.wav", "File not found: " + base + "/missing.wav"},
      {base + "/folder.wav", "Not a file: " + base + "/folder.wav"},
      {base + "/empty.wav", "Empty audio data"},
      {base + "/notes.txt", "Not a WAV audio file"},
      {base + "/short.wav", "Not a WAV audio file"},
      {":/test/resource-probe.txt", "File not found: :/test/resource-probe.txt"},  // never a resource
  };
  for (const auto& c : cases) {
    Result<AudioFile> got = openWavFile(c.path);
    EXPECT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace orvane

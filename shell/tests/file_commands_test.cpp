#include "files/file_commands.h"

#include <gtest/gtest.h>

#include <QFile>

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// read_file_base64 reads what local-audio plays, nothing else: a WAV recording in the recordings
// folder, links followed first.
std::string wav(const std::string& tail) { return std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + tail; }

TEST(ReadFileBase64, EncodesAWholeRecordingOfTheRecordingsFolder) {
  testing::TempDir dir;
  const fs::path recordings = dir.path() / "recordings";
  fs::create_directories(recordings / "1");
  const fs::path file = recordings / "1" / "mixed.wav";
  testing::writeFile(file, wav(std::string(100000, 'a')));
  const Result<json> got = readFileBase64(file.string(), {recordings});
  ASSERT_TRUE(got.ok()) << got.error();
  const std::string text = got.value();
  EXPECT_EQ(text.size(), 133356u);
  EXPECT_EQ(text.substr(0, 8), "UklGRiQA");  // "RIFF$\0"
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ReadFileBase64, RefusesEverythingButARecordingOfTheRecordingsFolder) {
  testing::TempDir dir;
  const fs::path recordings = dir.path() / "recordings";
  fs::create_directories(recordings);
  const fs::path outside = dir.path() / "shadow";  // any other file the user may read
  testing::writeFile(outside, wav("secret"));
  testing::writeFile(recordings / "notes.txt", "not audio");
  testing::writeFile(recordings / "empty.wav", "");
  fs::create_symlink(outside, recordings / "link.wav");
  const std::string escape = (recordings / ".." / "shadow").string();
  ASSERT_TRUE(QFile(":/test/resource-probe.txt").exists());
  const std::pair<std::string, std::string> cases[] = {
      {outside.string(), "Failed to read file: Not a recording of this app: " + outside.string()},
      {escape, "Failed to read file: Not a recording of this app: " + escape},
      {(recordings / "link.wav").string(), "Failed to read file: Not a recording of this app: " + (recordings / "link.wav").string()},
      {"/etc/shadow", "Failed to read file: Not a recording of this app: /etc/shadow"},
      {(recordings / "notes.txt").string(), "Failed to read file: Not a WAV audio file"},
      {(recordings / "empty.wav").string(), "Failed to read file: Empty audio data"},
      {recordings.string(), "Failed to read file: Not a recording of this app: " + recordings.string()},
      {(recordings / "missing.wav").string(), "Failed to read file: File not found: " + (recordings / "missing.wav").string()},
      {":/test/resource-probe.txt", "Failed to read file: File not found: :/test/resource-probe.txt"},
      {(recordings / "a").string() + std::string("\0b", 2), "Failed to read file: Invalid file path"},
  };
  for (const auto& [path, error] : cases) {
    const Result<json> got = readFileBase64(path, {recordings});
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), error) << path;
  }
  EXPECT_FALSE(readFileBase64(outside.string(), {}).ok()) << "no recordings folder: nothing";
}

TEST(ExistingPaths, KeepsTheExistingPathsInOrderWithTheirExactText) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "a.wav").string();
  const std::string spaced = (dir.path() / "b.wav  ").string();
  const std::string folder = (dir.path() / "sub").string();
  const std::string missing = (dir.path() / "missing.wav").string();
  const std::string linkToFile = (dir.path() / "link").string();
  const std::string danglingLink = (dir.path() / "dangling").string();
  testing::writeFile(file, "x");
  testing::writeFile(spaced, "x");
  fs::create_directory(folder);
  fs::create_symlink(file, linkToFile);
  fs::create_symlink(missing, danglingLink);

  struct Case {
    const char* name;
    std::vector<std::string> in;
    json out;
  };
  const Case cases[] = {
      {"empty", {}, json::array()},
      {"blank entries and a missing path", {"", file, "   ", missing, "\t\n", folder}, {file, folder}},
      {"trailing spaces kept", {spaced}, {spaced}},
      {"not trimmed before the lookup", {" " + file}, json::array()},
      {"duplicates kept", {file, file}, {file, file}},
      {"links followed", {linkToFile, danglingLink}, {linkToFile}},
      {"a NUL names nothing", {file + std::string("\0x", 2)}, json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(existingPaths(c.in), c.out) << c.name;
}

TEST(FileCommands, NeverLookUpNetworkOrDevicePaths) {
  // "//" + an existing file names that very file on Linux: left out for its text, not its absence.
  testing::TempDir dir;
  const std::string file = (dir.path() / "a.wav").string();
  testing::writeFile(file, "x");
  const std::vector<std::string> refused = {"/" + file, "\\\\server\\share\\a.wav", "//server/share/a.wav",
                                            "\\\\?\\C:\\a.wav", "/dev/null", "/dev/stdin"};
  std::vector<std::string> asked = refused;
  asked.push_back(file);
  EXPECT_EQ(existingPaths(asked), json::array({file}));
  for (const std::string& path : refused) {
    const Result<json> got = readFileBase64(path, {dir.path()});
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), "Failed to read file: Not a local file: " + path) << path;
  }
}

TEST(LogToTerminal, WritesTheLabelledBlockAsIs) {
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"PROMPT", "hello"}, "\n========== PROMPT ==========\nhello\n\n"},
      {{"Report response", "line 1\nline 2\n"}, "\n========== Report response ==========\nline 1\nline 2\n\n\n"},
      {{"", ""}, "\n==========  ==========\n\n\n"},
  };
  for (const auto& [input, expected] : cases) {
    testing::StderrCapture capture;
    logToTerminal(input.first, input.second);
    EXPECT_EQ(capture.finish(), expected);
  }
}

}  // namespace
}  // namespace orvane

#include "files/file_commands.h"

#include <gtest/gtest.h>

#include <QFile>

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ReadFileBase64, EncodesTheWholeFile) {
  testing::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"M", "TQ=="},
      {"Ma", "TWE="},
      {"Man", "TWFu"},
      {std::string("\x00\xFF\xFE\x3E\x3F", 5), "AP/+Pj8="},  // '+' and '/' alphabet, no line breaks
  };
  for (const auto& [bytes, encoded] : cases) {
    const fs::path file = dir.path() / "f.bin";
    testing::writeFile(file, bytes);
    const Result<json> got = readFileBase64(file.string());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), encoded);
  }
  const fs::path big = dir.path() / "big.bin";
  testing::writeFile(big, std::string(100000, 'a'));
  const std::string text = readFileBase64(big.string()).value();
  EXPECT_EQ(text.size(), 133336u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ReadFileBase64, UsesThePathExactlyAndRelativeToTheWorkingDirectory) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "name ", "x");  // trailing space is part of the name
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  const Result<json> relative = readFileBase64("name ");
  const Result<json> trimmed = readFileBase64("name");
  fs::current_path(old);
  EXPECT_EQ(relative.value(), "eA==");
  EXPECT_FALSE(trimmed.ok());
}

TEST(ReadFileBase64, ReadsTheDiskNeverTheShellsEmbeddedResources) {
  // The test program embeds this resource, as the shell embeds its page and settings.
  ASSERT_TRUE(QFile(":/test/resource-probe.txt").exists());
  const Result<json> resource = readFileBase64(":/test/resource-probe.txt");
  ASSERT_FALSE(resource.ok());
  EXPECT_EQ(resource.error(), "Failed to read file: No such file or directory");

  // A file on disk whose name starts with ":" is read like any other.
  testing::TempDir dir;
  testing::writeFile(dir.path() / ":probe", "disk");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  const Result<json> disk = readFileBase64(":probe");
  fs::current_path(old);
  ASSERT_TRUE(disk.ok()) << disk.error();
  EXPECT_EQ(disk.value(), "ZGlzaw==");
}

TEST(ReadFileBase64, FailsWithTheCause) {
  testing::TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {(dir.path() / "missing.wav").string(), "Failed to read file: No such file or directory"},
      {dir.path().string(), "Failed to read file: Is a directory"},
      {(dir.path() / "a").string() + std::string("\0b", 2), "Failed to read file: Invalid argument"},
  };
  for (const auto& [path, error] : cases) {
    const Result<json> got = readFileBase64(path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), error);
  }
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
    const Result<json> got = readFileBase64(path);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), "Failed to read file: Not a file on this computer") << path;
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

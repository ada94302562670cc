// The command engine running small scripted programs that stand in for a speech-to-text tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "engines/command_engine.h"
#include "pulse_server.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;

class CommandEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name with a space and a quote: arguments must pass as they are, never through a shell.
    audioDir_ = dir_.path() / "rec 'one'";
    fs::create_directories(audioDir_);
    audio_ = audioDir_ / "mixed.wav";
    std::ofstream(audio_) << "RIFF";
  }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  CommandSettings settingsFor(const fs::path& program, std::vector<std::string> args) {
    CommandSettings s;
    s.program = program.string();
    s.args = std::move(args);
    s.models = {{"base", "ggml-base"}};
    return s;
  }

  testing::TempFolder dir_;
  fs::path audioDir_, audio_;
};

TEST_F(CommandEngineTest, PassesExpandedArgumentsAndReadsStdout) {
  const fs::path argsFile = dir_.path() / "args.txt";
  auto program = script("stt", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argsFile.string() +
                                   "'; done\n"
                                   "echo '[00:00:00.000 --> 00:00:02.000]   My belly hurts.'\n"
                                   "echo '[00:00:02.000 --> 00:00:04.000]   Since Monday.'\n");
  auto settings = settingsFor(program, {"-m", "{model}", "-l", "{language}", "-f", "{audio}", "--literal={unknown}"});
  settings.models = {{"small", "ggml small {language}.bin"}};  // values are not expanded again
  CommandEngine engine(settings);
  auto result = engine.transcribe(audio_, "small", "de", {});
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "My belly hurts. Since Monday.");
  EXPECT_EQ(read(argsFile), "-m\nggml small {language}.bin\n-l\nde\n-f\n" + audio_.string() + "\n--literal={unknown}\n");
}

TEST_F(CommandEngineTest, ReadsTheOutputFileAndReportsProgress) {
  auto program = script("stt",
                        "echo 'whisper_print_progress_callback: progress =  25%' >&2\n"
                        "printf 'working 60%%\\r' >&2\n"
                        "echo 'progress = 100%' >&2\n"
                        "printf 'Heart attack in 2019.\\n' > \"$2.txt\"\n");
  auto settings = settingsFor(program, {"-of", "{output_base}"});
  settings.output = "{output_base}.txt";
  CommandEngine engine(settings);
  std::vector<int> seen;
  auto result = engine.transcribe(audio_, "base", "en", [&](int percent) {
    if (percent >= 0) seen.push_back(percent);
    return true;
  });
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "Heart attack in 2019.");
  EXPECT_EQ(seen, (std::vector<int>{25, 60, 100}));
}

TEST_F(CommandEngineTest, ReportsFailures) {
  struct Case {
    std::string name, body;
    std::string output;
    int timeoutSeconds;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {"fails", "echo 'loading model' >&2\necho 'error: failed to open model file' >&2\nexit 3\n", "stdout", 60,
       {"exit code 3", "failed to open model file"}},
      {"nofile", "echo fine\n", "{output_base}.txt", 60, {"wrote no transcript file"}},
      {"slow", "sleep 30\n", "stdout", 1, {"did not finish within 1 seconds"}},
      {"killed", "kill -9 $$\n", "stdout", 60, {"ended by signal 9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = settingsFor(script(c.name, c.body), {"{audio}"});
    settings.output = c.output;
    settings.timeoutSeconds = c.timeoutSeconds;
    auto result = CommandEngine(settings).transcribe(audio_, "base", "en", {});
    ASSERT_FALSE(result.ok());
    for (const auto& f : c.fragments) EXPECT_NE(result.error.find(f), std::string::npos) << result.error;
  }
}

TEST_F(CommandEngineTest, StopsWhenAskedTo) {
  auto program = script("stt", "echo 'progress = 10%' >&2\nsleep 30\n");
  auto result = CommandEngine(settingsFor(program, {})).transcribe(audio_, "base", "en", [](int) { return false; });
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error.find("was stopped"), std::string::npos) << result.error;
}

TEST_F(CommandEngineTest, PrepareChecksProgramAndModelFile) {
  const fs::path model = dir_.path() / "ggml-base.bin";
  std::ofstream(model) << "model";
  auto program = script("stt", "true\n");
  struct Case {
    std::string program;
    std::map<std::string, std::string> models;
    std::string fragment;  // empty: ready
  };
  const std::vector<Case> cases = {
      {program.string(), {{"base", model.string()}}, ""},
      {program.string(), {}, ""},  // a bare model name is the program's business
      {"sh", {}, ""},              // looked up on PATH
      {"", {}, "No speech-to-text program"},
      {"no-such-stt-program", {}, "looked for it on PATH"},
      {(dir_.path() / "missing").string(), {}, "was not found"},
      {program.string(), {{"base", (dir_.path() / "ggml-gone.bin").string()}}, "does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    CommandSettings s;
    s.program = c.program;
    s.models = c.models;
    std::string problem = CommandEngine(s).prepare("base");
    if (c.fragment.empty()) EXPECT_EQ(problem, "");
    else EXPECT_NE(problem.find(c.fragment), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace orvane::backend

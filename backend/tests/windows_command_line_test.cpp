// How arguments are written into a Windows command line, so that the C runtime of the program
// started reads back exactly the list given. (windows_backend_test.cpp checks the same under Wine
// with a real program.)
#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace orvane::backend {
namespace {

TEST(WindowsCommandLine, EachArgumentComesBackAsGiven) {
  struct Case {
    std::string arg, written;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {R"(C:\models\ggml-base.bin)", R"(C:\models\ggml-base.bin)"},
      {"two words", R"("two words")"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\folder with space\)", R"("C:\folder with space\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {"ünïcödé", "ünïcödé"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.written) << c.arg;
}

TEST(WindowsCommandLine, TheProgramIsQuotedAndTheArgumentsFollow) {
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\whisper\whisper-cli.exe)", {"-m", "base model", "-f"}),
            R"("C:\Program Files\whisper\whisper-cli.exe" -m "base model" -f)");
}

}  // namespace
}  // namespace orvane::backend

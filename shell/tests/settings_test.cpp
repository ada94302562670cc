// The settings handed to the page: the build's embedded file under ORVANE_CONFIG, and the build
// step that refuses a malformed embedded file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "app/config_overrides.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Objects merge level by level: a key in the override replaces only its own value, null deletes
// the key or block it names, and whatever the override leaves out keeps its built-in value.
TEST(Settings, OverrideIsMergedKeyByKeyIntoTheBuiltInBlocks) {
  const json builtIn = {
      {"page", {{"PASSWORD_RESET_SERVICE_URL", "https://reset.example"}, {"BACKEND_BUNDLE_URL", "https://b.example/x.zip"}}},
      {"firebase", {{"apiKey", "k"}, {"projectId", "clinic-prod"}}},
  };
  struct Case {
    const char* name;
    json over;
    json expected;
  };
  // The json type reads a braced list of pairs that start with a string as an object, so
  // {{"firebase", nullptr}} stands for {"firebase": null}.
  const Case cases[] = {
      {"no override", json::object(), builtIn},
      {"one page key replaced, the others kept",
       {{"page", {{"BACKEND_BUNDLE_URL", "http://127.0.0.1:9/b.zip"}}}},
       {{"page", {{"PASSWORD_RESET_SERVICE_URL", "https://reset.example"}, {"BACKEND_BUNDLE_URL", "http://127.0.0.1:9/b.zip"}}},
        {"firebase", {{"apiKey", "k"}, {"projectId", "clinic-prod"}}}}},
      {"a firebase key added",
       {{"firebase", {{"emulatorHost", "127.0.0.1:8080"}}}},
       {{"page", builtIn["page"]}, {"firebase", {{"apiKey", "k"}, {"projectId", "clinic-prod"}, {"emulatorHost", "127.0.0.1:8080"}}}}},
      {"null removes a key, so the page default applies",
       {{"page", {{"BACKEND_BUNDLE_URL", nullptr}}}},
       {{"page", {{"PASSWORD_RESET_SERVICE_URL", "https://reset.example"}}}, {"firebase", builtIn["firebase"]}}},
      {"null removes a whole block", {{"firebase", nullptr}}, {{"page", builtIn["page"]}}},
      {"a block the build lacks is taken whole",
       {{"extra", {{"a", 1}}}},
       {{"page", builtIn["page"]}, {"firebase", builtIn["firebase"]}, {"extra", {{"a", 1}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeSettings(builtIn, c.over), c.expected) << c.name;
}

// The flag in each row says whether parseSettings must leave its problem text empty. A block may
// be null or an object of plain values, so a list, a bare string or a nested object inside a block
// makes the whole file a problem.
TEST(Settings, WhatCountsAsASettingsFile) {
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"({"page":{"INTERNET_CHECK_URL":"http://x/","STORE_WRITE_TIMEOUT_MS":5000,"REPORT_FLOW_DEBUG":false}})", true},
      {R"({"firebase":{"projectId":"p","appId":null}})", true},
      {R"({"page":null})", true},
      {R"([1,2])", false},
      {R"("text")", false},
      {R"({"page":[]})", false},
      {R"({"firebase":"p"})", false},
      {R"({"firebase":{"projectId":5}})", false},
      {R"({"page":{"A":{"nested":true}}})", false},
      {R"({"page":)", false},
      {R"({"page":{},})", false},
      // Each known page setting as the page reads it: text, a number where it holds one, true or
      // false for a switch; a setting the page does not know may be any of those.
      {R"({"page":{"INTERNET_CHECK_URL":5}})", false},
      {R"({"page":{"PASSWORD_RESET_SERVICE_URL":true}})", false},
      {R"({"page":{"STORE_WRITE_TIMEOUT_MS":true}})", false},
      {R"({"page":{"REPORT_FLOW_DEBUG":1}})", false},
      {R"({"page":{"REPORT_FLOW_DEBUG":"off","OPENAI_REQUEST_TIMEOUT_MS":"9000"}})", true},
      {R"({"page":{"SOMETHING_NEWER":5}})", true},
  };
  for (const auto& [text, fine] : cases) {
    const ConfigOverrides got = parseSettings(text, "f.json");
    EXPECT_EQ(got.problem.empty(), fine) << text << ": " << got.problem;
    // The value must be an object even when the text is refused, so a caller can merge or read it
    // without first looking at the problem.
    EXPECT_TRUE(got.value.is_object());
    // Searching backwards from position 0 can match only at the start, so this asks that the
    // reason begin with the name passed to parseSettings.
    if (!fine) EXPECT_EQ(got.problem.rfind("f.json", 0), 0u) << got.problem;
  }
}

// An unknown key is reported apart from problems: the file stays usable and its problem text is
// empty. A misspelt key is named with its block, as in "page.INTERNET_CHEK_URL", while an unknown
// block is named once by itself. The comparison depends on order, and "firebase" comes before
// "page" here although the text has them the other way round.
TEST(Settings, KeysNothingReadsAreNamed) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"page":{"INTERNET_CHECK_URL":"x","STORE_WRITE_TIMEOUT_MS":1},"firebase":{"projectId":"p","emulatorHost":"h:1"}})", {}},
      {R"({"page":{"INTERNET_CHEK_URL":"x"},"firebase":{"projectID":"p"}})", {"firebase.projectID", "page.INTERNET_CHEK_URL"}},
      {R"({"pages":{"INTERNET_CHECK_URL":"x"}})", {"pages"}},
      {R"({"page":null})", {}},
  };
  for (const auto& [text, unknown] : cases) {
    const ConfigOverrides got = parseSettings(text, "f.json");
    EXPECT_EQ(got.problem, "") << text;
    EXPECT_EQ(got.unknown, unknown) << text;
  }
}

// Follows settingsInForce through its inputs: a good run-time file, a broken one, no path at all,
// an empty built-in text and a path that does not exist.
TEST(Settings, InForceAtStart) {
  testing::TempDir dir;
  const std::string builtIn = R"({"page":{"A":"built","B":"built"},"firebase":{"projectId":"prod"}})";
  testing::writeFile(dir.path() / "over.json", R"({"page":{"B":"run"},"firebase":{"emulatorHost":"127.0.0.1:1"}})");
  testing::writeFile(dir.path() / "broken.json", "{");
  const std::string over = (dir.path() / "over.json").string();
  const std::string broken = (dir.path() / "broken.json").string();

  // The run-time file changes B from "built" to "run" and adds emulatorHost, while A and projectId
  // keep their built-in values. A is as unknown as B but comes only from the built-in text, so
  // "page.B" alone is reported.
  ConfigOverrides both = settingsInForce(builtIn, over.c_str());
  EXPECT_EQ(both.problem, "");
  EXPECT_EQ(both.value, json::parse(R"({"page":{"A":"built","B":"run"},"firebase":{"projectId":"prod","emulatorHost":"127.0.0.1:1"}})"));
  // The run-time file's keys nothing reads are named at start (the build's at build time).
  EXPECT_EQ(both.unknown, std::vector<std::string>{"page.B"});

  // A broken run-time file is ignored with its reason; the build's settings still apply.
  ConfigOverrides brokenOverride = settingsInForce(builtIn, broken.c_str());
  EXPECT_EQ(brokenOverride.problem, "ignoring ORVANE_CONFIG: " + broken + " is not valid JSON");
  EXPECT_EQ(brokenOverride.value, json::parse(builtIn));

  // Empty built-in text with a null path gives an empty object, so neither argument has to be
  // filled in.
  EXPECT_EQ(settingsInForce("", nullptr).value, json::object());
  EXPECT_EQ(settingsInForce("{}", over.c_str()).value, json::parse(R"({"page":{"B":"run"},"firebase":{"emulatorHost":"127.0.0.1:1"}})"));
  // The temporary string behind c_str() lives until the end of the whole expression, so the
  // pointer is valid during the call.
  EXPECT_EQ(settingsInForce("{}", (dir.path() / "none.json").string().c_str()).problem,
            "ignoring ORVANE_CONFIG: cannot read " + (dir.path() / "none.json").string());
}

// The build step that embeds the file, run as the build runs it.
struct CheckRun {
  // The program's exit code, or -1 if it did not end by exiting, for example when a signal killed
  // it.
  int status;
  std::string output;
};

// Runs the checker through the shell and collects what it prints. The single quotes keep a path
// with spaces, such as "not JSON.json", in one piece, so a path must not itself contain a single
// quote. An empty input still arrives as an argument of its own, and 2>&1 puts warnings and errors
// into the collected text.
CheckRun runCheck(const std::string& input, const fs::path& output) {
  const std::string command = std::string("'") + ORVANE_CHECK_SETTINGS_PROGRAM + "' '" + input + "' '" +
                              output.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  // The pipe is read to its end before it is closed. A program still writing could otherwise be
  // stopped by the closed pipe and give a misleading status.
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  // pclose gives a wait status rather than an exit code, so the code has to be taken out of it
  // with the macros below.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Each row writes an input file, runs the checker on it and looks at the exit code, the printed
// text and the embedded file. A mistyped key belongs with the successes: it prints a warning but
// exits with 0 and embeds the file.
TEST(BuildSettingsCheck, EmbedsAGoodFileAndFailsTheBuildOnABadOne) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "build.json";
  struct Case {
    const char* name;
    std::string content;  // empty: the file does not exist
    int status;
    // A piece of text the output must contain. An empty one means that nothing at all may be
    // printed.
    const char* says;
  };
  const Case cases[] = {
      {"good", R"({ "page": { "BACKEND_BUNDLE_URL": "https://b.example/x.zip" }, "firebase": { "projectId": "prod" } })", 0, ""},
      {"not JSON", R"({ "page": { "BACKEND_BUNDLE_URL": "x", } })", 1, "is not valid JSON"},
      {"not an object", "[]", 1, "does not hold a JSON object"},
      {"a block of the wrong kind", R"({"firebase": "prod"})", 1, "\"firebase\" is not an object"},
      {"missing", "", 1, "cannot read"},
      {"a number where the page expects text", R"({"page": {"INTERNET_CHECK_URL": 204}})", 1,
       "\"page.INTERNET_CHECK_URL\" has a value of the wrong kind: it must be text"},
      {"a mistyped key", R"({"page": {"INTERNET_CHEK_URL": "http://x/"}, "firebase": {"projectId": "p"}})", 0,
       "warning: \"page.INTERNET_CHEK_URL\" is not a setting the app knows"},
  };
  for (const auto& c : cases) {
    // The input is named after its row, so the "missing" row points at a path that no other row
    // has written.
    const fs::path in = dir.path() / (std::string(c.name) + ".json");
    if (!c.content.empty()) testing::writeFile(in, c.content);
    // Without this, a file left by an earlier row could pass for the result of a run that wrote
    // nothing.
    fs::remove(out);
    const CheckRun run = runCheck(in.string(), out);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.output;
    // An empty search text is found in any output, so this line proves nothing for the "good" row;
    // the next check covers it.
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
    if (!*c.says) EXPECT_EQ(run.output, "") << c.name;
    if (c.status == 0) {
      // Both sides are parsed before comparing, so differences in spacing do not matter, only the
      // settings themselves.
      EXPECT_EQ(json::parse(testing::readFile(out)), json::parse(c.content)) << c.name;
    } else {
      EXPECT_NE(run.output.find("ORVANE_BUILD_CONFIG: "), std::string::npos) << run.output;
    }
  }
  // No file named: an empty object is embedded.
  EXPECT_EQ(runCheck("", out).status, 0);
  EXPECT_EQ(testing::readFile(out), "{}");
}

}  // namespace
}  // namespace orvane

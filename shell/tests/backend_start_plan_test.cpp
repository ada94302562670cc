/*
 * Checks how the start of the backend is planned, without a real file system or environment. Each
 * table row feeds canned answers into the callbacks and values of a BackendStartInputs, and the
 * plan or error text from planBackendStart is compared with the row. An installed program under
 * the app data folder wins and puts its own folder first in the child's PATH; otherwise the
 * program beside the shell is planned with no PATH of its own. A second test checks the joining of
 * that PATH alone.
 */
#include "backend/backend_start_plan.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A row expects either a plan or, with plan unset, an error text. appData needs at least one
// answer, because the last one is repeated for further look-ups.
struct PlanCase {
  const char* name;
  std::vector<Result<fs::path>> appData;  // answers to successive look-ups
  bool installedExists;
  Result<fs::path> exeDir;
  std::optional<std::string> shellPath;
  std::optional<BackendStartPlan> plan;
  std::string error;
};

TEST(BackendLaunch, PrefersTheInstalledCopyElseTheOneBesideTheShell) {
  const Result<fs::path> data = fs::path("/data/com.brindlewick.app");
  const Result<fs::path> noData = Failure{"HOME is not set"};
  const Result<fs::path> exe = fs::path("/opt/orvane/bin");
  const fs::path installed = "/data/com.brindlewick.app/python_backend/python_backend";
  const PlanCase cases[] = {
      {"installed copy, PATH extended", {data, data}, true, exe, "/usr/bin:/bin",
       BackendStartPlan{installed, "/data/com.brindlewick.app/python_backend:/usr/bin:/bin"}, ""},
      {"installed copy, no shell PATH", {data, data}, true, exe, std::nullopt,
       BackendStartPlan{installed, "/data/com.brindlewick.app/python_backend"}, ""},
      {"installed copy, empty shell PATH adds no empty entry", {data, data}, true, exe, "",
       BackendStartPlan{installed, "/data/com.brindlewick.app/python_backend"}, ""},
      {"no installed copy", {data}, false, exe, "/usr/bin",
       BackendStartPlan{"/opt/orvane/bin/python_backend", std::nullopt}, ""},
      {"no app data dir", {noData}, true, exe, "/usr/bin",
       BackendStartPlan{"/opt/orvane/bin/python_backend", std::nullopt}, ""},
      {"app data dir lost between look-ups", {data, noData}, true, exe, "/usr/bin", std::nullopt,
       "Failed to resolve app data dir: HOME is not set"},
      {"no executable dir", {data}, false, Failure{"gone"}, "/usr/bin", std::nullopt,
       "Failed to resolve the executable's folder: gone"},
  };
  for (const auto& c : cases) {
    BackendStartInputs in;
    size_t calls = 0;
    // min holds the index at the last answer: with {data, noData} the first call succeeds and
    // later ones fail.
    in.appDataDir = [&] { return c.appData.at(std::min(calls++, c.appData.size() - 1)); };
    in.executableDir = [&] { return c.exeDir; };
    in.exists = [&](const fs::path& p) { return c.installedExists && p == installed; };
    in.shellSearchPath = c.shellPath;
    in.separator = ':';
    in.programName = "python_backend";
    const Result<BackendStartPlan> got = planBackendStart(in);
    // A mismatch ends the test here, since got-> below needs a plan to point at.
    ASSERT_EQ(got.ok(), c.plan.has_value()) << c.name;
    if (c.plan) {
      EXPECT_EQ(got->program, c.plan->program) << c.name;
      EXPECT_EQ(got->searchPath, c.plan->searchPath) << c.name;
    }
    EXPECT_EQ(got.error(), c.error) << c.name;
  }
}

TEST(BackendLaunch, ChildSearchPathUsesThePlatformSeparator) {
  // The separator is an argument, so the Windows form is checked whatever platform runs the test.
  EXPECT_EQ(childSearchPath("C:/Users/a/AppData/Roaming/x/python_backend", std::string("C:/Windows"), ';'),
            "C:/Users/a/AppData/Roaming/x/python_backend;C:/Windows");
}

}  // namespace
}  // namespace orvane

// start_backend and the relay commands against real processes: the scripted speech backend
// (a Node program speaking the backend's JSON-lines contract) placed where the shell looks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include "backend/backend_commands.h"
#include "backend/backend_process.h"
#include "bridge/command_table.h"
#include "platform/platform.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingSink;

class BackendProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    dataHome_ = std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", dir_.path().string());
  }

  // The shell never ends its backend; a test that failed half-way ends its own child here, so
  // that no process outlives the test (and its event sink).
  void TearDown() override {
    BackendHandle* h = handle();
    if (h && h->running()) {
      ::kill(static_cast<pid_t>(pid()), SIGKILL);
      testing::waitFor([h] { return !h->running(); });
    }
  }

  fs::path backendFolder() const { return dir_.path() / std::string(platform::kAppIdentifier) / "python_backend"; }

  // The scripted backend as the installed copy, following the given scenario.
  void installScripted(const json& scenario) {
    fs::create_directories(backendFolder());
    const fs::path program = backendFolder() / "python_backend";
    fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / "tests/scripted_backend/python_backend.js", program,
                  fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const fs::path file = dir_.path() / "scenario.json";
    testing::writeFile(file, scenario.dump());
    scenario_ = std::make_unique<testing::ScopedEnv>("ORVANE_SCRIPTED_SCENARIO", file.string());
  }

  BackendHandle* handle() {
    std::lock_guard<std::mutex> guard(state_.backend->lock);
    return state_.backend->handle.get();
  }

  long long pid() { return dynamic_cast<BackendProcess&>(*handle()).processId(); }

  void relay(const char* command, const json& args = json::object()) {
    writeBackendLine(state_, sink_, *relayLine(command, args));
  }

  bool waitForMessage(const std::string& type, size_t count = 1) {
    return testing::waitFor([&] { return sink_.messages(type).size() >= count; });
  }
  bool waitForEnd(size_t count = 1) {
    return testing::waitFor([&] { return sink_.payloads("python-terminated").size() >= count; });
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedEnv> dataHome_, scenario_;
  AppState state_;
  RecordingSink sink_;
};

TEST_F(BackendProcessTest, InstalledCopyRunsWithItsFolderFirstOnPathAndGetsExactLines) {
  installScripted({{"echoStdin", true},
                   {"onStart", {{{"stdout", {{"type", "env"}, {"path", "{{env.PATH}}"}}}}}},
                   {"on", {{"refresh_devices", {{{{"exit", 0}}}}}}}});
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForMessage("env"));
  EXPECT_EQ(sink_.messages("env").at(0).at("path"), backendFolder().string() + ":" + std::getenv("PATH"));

  const std::vector<std::pair<const char*, json>> commands = {
      {"set_audio_source", {{"source", "system+mic"}}},
      {"set_language", {{"code", "a\"b\\c"}, {"name", "Fran\xC3\xA7" "ais \xE2\x80\xA6\t\x01"}}},
      {"set_model", {{"model", "large"}}},
      {"toggle_recording", json::object()},
      {"reload_model", json::object()},
      {"refresh_devices", json::object()},
  };
  std::vector<std::string> expected;
  for (const auto& [name, args] : commands) {
    relay(name, args);
    std::string line = *relayLine(name, args);
    line.pop_back();  // the backend reads lines without their line feed
    expected.push_back(line);
  }
  ASSERT_TRUE(waitForEnd());
  std::vector<std::string> received;
  for (const auto& m : sink_.messages("info")) received.push_back(m.at("message"));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(sink_.messages("error").size(), 0u);  // every write went through
  EXPECT_EQ(sink_.payloads("python-terminated").at(0), json({{"code", 0}, {"stderr", ""}}));
}

TEST_F(BackendProcessTest, StartingTwiceKeepsOneProcess) {
  installScripted({{"onStart", {{{"stdout", {{"type", "backend_ready"}}}}}},
                   {"on", {{"*", {{{{"exit", 0}}}}}}}});
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  BackendHandle* first = handle();
  const Result<json> again = startBackend(state_, sink_);
  EXPECT_TRUE(again.ok());
  EXPECT_TRUE(again.value().is_null());
  EXPECT_EQ(handle(), first);
  ASSERT_TRUE(waitForMessage("backend_ready"));
  relay("toggle_recording");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(sink_.messages("backend_ready").size(), 1u);
  EXPECT_EQ(sink_.payloads("python-terminated").size(), 1u);
}

TEST_F(BackendProcessTest, AMissingProgramFailsWithTheSystemsMessageAndLeavesTheSlotEmpty) {
  const Result<void> result =
      startBackendProcess(state_, sink_, BackendStartPlan{dir_.path() / "python_backend", std::nullopt});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_EQ(handle(), nullptr);
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(BackendProcessTest, WithoutAnyCopyStartBackendFails) {
  const auto exeDir = platform::executableDir();
  if (exeDir.ok() && fs::exists(exeDir.value() / "python_backend"))
    GTEST_SKIP() << "a side-by-side backend is built here";
  const Result<json> result = startBackend(state_, sink_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_EQ(handle(), nullptr);
}

TEST_F(BackendProcessTest, ExitCodeAndErrorOutputReachThePageAndANewStartIsPossible) {
  installScripted({{"onStart", {{{"exit", 3}, {"stderr", "word"}}}}});
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(sink_.payloads("python-terminated").at(0), json({{"code", 3}, {"stderr", "word"}}));

  // An ended backend counts as not running: relays say so, and starting again starts a new one.
  BackendHandle* ended = handle();
  EXPECT_FALSE(ended->running());
  relay("toggle_recording");
  ASSERT_EQ(sink_.messages("error").size(), 1u);
  EXPECT_EQ(sink_.messages("error").at(0).at("title"), "Backend Not Ready");
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  EXPECT_NE(handle(), nullptr);
  ASSERT_TRUE(waitForEnd(2));
}

TEST_F(BackendProcessTest, AProcessEndedByASignalHasNoExitCode) {
  installScripted({{"onStart", {{{"stderr", "dying\n"}}, {{"kill", "SIGKILL"}}}}});
  testing::StderrCapture diagnostics;
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForEnd());
  const std::string logged = diagnostics.finish();
  EXPECT_EQ(sink_.payloads("python-terminated").at(0), json({{"code", nullptr}, {"stderr", "dying"}}));
  EXPECT_NE(logged.find("[python stderr] dying\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[python] process terminated: no exit code, signal 9\n"), std::string::npos) << logged;
}

TEST_F(BackendProcessTest, OutputIsRelayedAsMessagesProgressAndDiagnostics) {
  installScripted({{"onStart",
                    {{{"stdout", {{"type", "status"}, {"text", "Ready"}}}},
                     {{"stdoutRaw", "not json\n"}},
                     {{"stderr", " 45%|####\r"}},
                     {{"stderr", " 45%|####\r"}},
                     {{"stderr", " 46%|####\r"}},  // no LF: one chunk per bar, however the reads fall
                     {{"stdoutRaw", "{\"type\":\"unfinished\"}"}},
                     {{"exit", 0}}}}});
  testing::StderrCapture diagnostics;
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForEnd());
  const std::string logged = diagnostics.finish();
  EXPECT_EQ(sink_.messages("status"), std::vector<json>{json({{"type", "status"}, {"text", "Ready"}})});
  std::vector<int> percents;
  for (const auto& m : sink_.messages("progress")) percents.push_back(m.at("value"));
  EXPECT_EQ(percents, (std::vector<int>{45, 46}));
  EXPECT_TRUE(sink_.messages("unfinished").empty());
  EXPECT_NE(logged.find("[python stdout] not json\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[python] process terminated: exit code 0, no signal\n"), std::string::npos) << logged;
}

TEST_F(BackendProcessTest, DroppingTheHandleLeavesTheProcessRunning) {
  installScripted({{"onStart", {{{"stdout", {{"type", "backend_ready"}}}}}}});
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForMessage("backend_ready"));
  const pid_t child = static_cast<pid_t>(pid());
  {
    std::lock_guard<std::mutex> guard(state_.backend->lock);
    state_.backend->handle.reset();
  }
  testing::waitFor([] { return false; }, std::chrono::milliseconds(200));  // let Qt run a while
  EXPECT_EQ(::kill(child, 0), 0) << "the child was ended";
  EXPECT_TRUE(sink_.payloads("python-terminated").empty());
  // Its end is still reported.
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(sink_.payloads("python-terminated").at(0).at("code"), nullptr);
}

TEST_F(BackendProcessTest, WritingToABackendThatClosedItsInputReportsAnIOError) {
  installScripted({{"onStart", {{{"closeStdin", true}}, {{"stdout", {{"type", "closed"}}}}}}});
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  ASSERT_TRUE(waitForMessage("closed"));
  const pid_t child = static_cast<pid_t>(pid());
  relay("toggle_recording");
  ASSERT_TRUE(waitForMessage("error"));
  const json error = sink_.messages("error").at(0);
  EXPECT_EQ(error.at("title"), "Backend I/O Error");
  EXPECT_EQ(error.at("message").get<std::string>().rfind("Failed to write to backend stdin: ", 0), 0u) << error;
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  ASSERT_TRUE(waitForEnd());
}

}  // namespace
}  // namespace orvane

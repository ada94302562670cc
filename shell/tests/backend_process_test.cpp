// start_backend and the relay commands against real processes: the scripted speech backend
// (a Node program speaking the backend's JSON-lines contract) placed where the shell looks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "backend/backend_commands.h"
#include "backend/backend_process.h"
#include "bridge/command_table.h"
#include "bridge/page_bridge.h"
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
    installProgram("tests/scripted_backend/python_backend.js");
    const fs::path file = dir_.path() / "scenario.json";
    testing::writeFile(file, scenario.dump());
    scenario_ = std::make_unique<testing::ScopedEnv>("ORVANE_SCRIPTED_SCENARIO", file.string());
  }

  // The flooding backend as the installed copy, writing `bytes` to each output stream.
  void installFlooding(std::size_t bytes) {
    installProgram("tests/support/flooding-backend.js");
    flood_ = std::make_unique<testing::ScopedEnv>("ORVANE_FLOOD_BYTES", std::to_string(bytes));
  }

  void installProgram(const char* source) {
    fs::create_directories(backendFolder());
    const fs::path program = backendFolder() / "python_backend";
    fs::copy_file(fs::path(ORVANE_SOURCE_DIR) / source, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }

  BackendHandle* handle() {
    std::lock_guard<std::mutex> guard(state_.backend->lock);
    return state_.backend->handle.get();
  }

  long long pid() { return backendProcessId(*handle()); }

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
  std::unique_ptr<testing::ScopedEnv> dataHome_, scenario_, flood_;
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

// Waits, without running the Qt event loop, until the condition holds; false after the guard time.
bool waitWithoutEventLoop(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The child's wait status once it has ended (this process is its parent), or none when the
// status was already collected elsewhere or the child did not end in time.
std::optional<int> endStatusOf(pid_t child) {
  int status = 0;
  const bool ended = waitWithoutEventLoop([&] {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    return r == child || r < 0;
  });
  if (!ended || ::kill(child, 0) == 0) return std::nullopt;
  return status;
}

TEST_F(BackendProcessTest, OutputIsReadAndRelayedWhileTheStartingThreadRunsNoEventLoop) {
  constexpr std::size_t kBytes = std::size_t{8} << 20;
  installFlooding(kBytes);
  ASSERT_TRUE(startBackend(state_, sink_).ok());
  // This thread stands for the window: it is busy and never gets back to its event loop.
  ASSERT_TRUE(waitWithoutEventLoop([&] { return !sink_.payloads("python-terminated").empty(); }));
  EXPECT_EQ(sink_.payloads("python-terminated").at(0).at("code"), 0);
  const auto done = sink_.messages("flood_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(sink_.messages("flood").size(), done.at(0).at("lines").get<std::size_t>());
  EXPECT_FALSE(sink_.messages("progress").empty());
}

// A sink that notes every event sent after it was declared gone.
class WatchedSink : public EventSink {
 public:
  void send(const std::string&, const EventPayload&) override { (gone ? late : received)++; }
  std::atomic<bool> gone{false};
  std::atomic<int> received{0}, late{0};
};

TEST_F(BackendProcessTest, StoppingTheHostMidFloodSendsNothingMoreAndNeverEndsTheProcess) {
  installFlooding(std::size_t{4} << 30);  // far more than it can write before the stop
  WatchedSink sink;
  ASSERT_TRUE(startBackend(state_, sink).ok());
  ASSERT_TRUE(waitWithoutEventLoop([&] { return sink.received > 100; }));
  const pid_t child = static_cast<pid_t>(pid());
  state_.backendHost.stop();
  sink.gone = true;
  EXPECT_FALSE(handle()->running());
  EXPECT_FALSE(handle()->write("{}\n").ok());
  EXPECT_FALSE(startBackend(state_, sink).ok());  // a stopped host starts nothing
  // The child was not ended: it notices its closed pipes and ends by itself.
  const std::optional<int> status = endStatusOf(child);
  if (status) EXPECT_FALSE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  testing::waitFor([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(sink.late, 0);
}

TEST_F(BackendProcessTest, ClosingInTheShellsOrderWhileTheBackendFloodsEndsCleanly) {
  installFlooding(std::size_t{4} << 30);
  auto bridge = std::make_unique<PageBridge>(state_, [] { return true; });
  std::atomic<int> delivered{0};
  QObject receiver;
  QObject::connect(bridge.get(), &PageBridge::shellEvent, &receiver, [&] { ++delivered; });
  // Started through the page's command, as the page does; it runs off this thread.
  int settledCalls = 0;
  QObject::connect(bridge.get(), &PageBridge::settled, &receiver, [&] { ++settledCalls; });
  bridge->invoke(1, "start_backend", "{}");
  ASSERT_TRUE(testing::waitFor([&] { return settledCalls == 1 && delivered > 100; }));
  const pid_t child = static_cast<pid_t>(pid());

  bridge->close();
  state_.backendHost.stop();
  bridge.reset();
  testing::waitFor([] { return false; }, std::chrono::milliseconds(200));  // queued work runs, if any
  const std::optional<int> status = endStatusOf(child);
  if (status) EXPECT_FALSE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

}  // namespace
}  // namespace orvane

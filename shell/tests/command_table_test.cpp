#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include "bridge/command_dispatcher.h"
#include "bridge/command_table.h"
#include "app/config_overrides.h"
#include "app/download_names.h"
#include "test_support.h"

using nlohmann::json;
using namespace orvane;

TEST(CommandTable, HoldsExactlyTheFourteenCommandsWithTheirArguments) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"ensure_backend_installed", {"backendBundleUrl", "backendBundleSha256"}},
      {"start_backend", {}},
      {"toggle_recording", {}},
      {"set_audio_source", {"source"}},
      {"set_language", {"code", "name"}},
      {"set_model", {"model"}},
      {"reload_model", {}},
      {"refresh_devices", {}},
      {"read_file_base64", {"path"}},
      {"existing_paths", {"paths"}},
      {"log_to_terminal", {"label", "text"}},
      {"remove_downloaded_backend", {}},
      {"open_download", {"id"}},
      {"show_download_in_folder", {"id"}},
  };
  ASSERT_EQ(commandTable().size(), expected.size());
  for (const auto& [name, args] : expected) {
    const CommandSpec* c = findCommand(name);
    ASSERT_NE(c, nullptr) << name;
    std::vector<std::string> names;
    for (const auto& a : c->args) names.push_back(a.name);
    EXPECT_EQ(names, args) << name;
    EXPECT_EQ(c->runsOffUiThread, name == "ensure_backend_installed" || name == "start_backend" || name == "existing_paths") << name;
    EXPECT_EQ(c->answersLater != nullptr, name == "open_download" || name == "show_download_in_folder") << name;
    EXPECT_EQ(c->run == nullptr, c->answersLater != nullptr) << name;
  }
  EXPECT_EQ(findCommand("Start_Backend"), nullptr);  // names match case-sensitively
  EXPECT_EQ(findCommand("plugin:fs|read"), nullptr);
}

TEST(CommandTable, ArgumentValidation) {
  struct Case {
    const char* command;
    json args;
    const char* refusalMentions;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {"existing_paths", json::object(), "paths"},
      {"existing_paths", {{"paths", "/tmp"}}, "paths"},
      {"existing_paths", {{"paths", {"/tmp", 3}}}, "paths"},
      {"existing_paths", {{"paths", json::array()}}, nullptr},
      {"existing_paths", {{"paths", {"/a", "/b"}}, {"extra", 1}}, nullptr},
      {"set_language", {{"code", "en"}}, "name"},
      {"set_language", {{"code", 1}, {"name", "English"}}, "code"},
      {"set_language", {{"code", "en"}, {"name", "English"}}, nullptr},
      {"read_file_base64", {{"path", nullptr}}, "path"},
      {"read_file_base64", json::array(), "read_file_base64"},
      {"log_to_terminal", {{"label", "x"}, {"text", json::object()}}, "text"},
      {"start_backend", json::array(), nullptr},  // nothing to validate
      {"ensure_backend_installed", {{"backendBundleUrl", "u"}}, "backendBundleSha256"},
  };
  for (const auto& c : cases) {
    const Result<void> valid = validateArguments(*findCommand(c.command), c.args);
    if (!c.refusalMentions) {
      EXPECT_TRUE(valid.ok()) << c.command << " " << c.args.dump() << ": " << valid.error();
      continue;
    }
    ASSERT_FALSE(valid.ok()) << c.command << " " << c.args.dump();
    EXPECT_NE(valid.error().find(c.refusalMentions), std::string::npos) << valid.error();
    EXPECT_NE(valid.error().find(c.command), std::string::npos) << valid.error();
  }
}

namespace {
struct RecordingSink : EventSink {
  std::vector<std::pair<std::string, json>> events;
  void send(const std::string& e, const EventPayload& p) override { events.emplace_back(e, json(p)); }
};
}  // namespace

TEST(CommandDispatcher, RefusesUnknownNamesAndBadArgumentsWithoutRunning) {
  AppState state;
  RecordingSink sink;
  CommandDispatcher dispatcher(state, sink);
  std::vector<Result<json>> outcomes;
  auto keep = [&](Result<json> o) { outcomes.push_back(std::move(o)); };

  dispatcher.dispatch("format_disk", json::object(), keep);
  dispatcher.dispatch("existing_paths", json::object(), keep);
  dispatcher.dispatch("set_model", {{"model", 5}}, keep);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& o : outcomes) EXPECT_FALSE(o.ok());
  EXPECT_NE(outcomes[0].error().find("format_disk"), std::string::npos);
  EXPECT_NE(outcomes[1].error().find("paths"), std::string::npos);
  EXPECT_TRUE(sink.events.empty()) << "a refused relay command must not reach the backend slot";
}

TEST(CommandDispatcher, RelayWithoutBackendAnswersNullAndReportsNotReady) {
  AppState state;
  RecordingSink sink;
  CommandDispatcher dispatcher(state, sink);
  std::optional<Result<json>> outcome;
  dispatcher.dispatch("toggle_recording", json::object(), [&](Result<json> o) { outcome = std::move(o); });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok());
  EXPECT_TRUE(outcome->value().is_null());
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "python-message");
  EXPECT_EQ(sink.events[0].second["title"], "Backend Not Ready");
}

TEST(CommandDispatcher, ChecksExistingPathsOffTheCallersThread) {
  orvane::testing::TempDir dir;
  const std::string file = (dir.path() / "a.wav").string();
  orvane::testing::writeFile(file, "x");
  AppState state;
  RecordingSink sink;
  std::promise<std::pair<std::thread::id, Result<json>>> answered;
  auto answer = answered.get_future();
  {
    CommandDispatcher dispatcher(state, sink);
    dispatcher.dispatch("existing_paths", {{"paths", {file, file + ".missing"}}}, [&](Result<json> o) {
      answered.set_value({std::this_thread::get_id(), std::move(o)});
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  auto [thread, outcome] = answer.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome.value(), json::array({file}));
}

TEST(ConfigOverrides, ReadsAnObjectAndIgnoresAnythingElse) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orvane-config-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto write = [&](const char* name, const char* text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  struct Case {
    std::string path;
    bool ignored;
  };
  const std::vector<Case> cases = {
      {write("good.json", R"({"page":{"INTERNET_CHECK_URL":"http://127.0.0.1:1/"},"firebase":{"projectId":"demo-x"}})"), false},
      {write("broken.json", R"({"page":)"), true},
      {write("array.json", "[1,2]"), true},
      {(dir / "missing.json").string(), true},
  };
  for (const auto& c : cases) {
    ConfigOverrides got = loadConfigOverrides(c.path.c_str());
    EXPECT_EQ(!got.problem.empty(), c.ignored) << c.path;
    EXPECT_TRUE(got.value.is_object());
    if (!c.ignored) EXPECT_EQ(got.value["firebase"]["projectId"], "demo-x");
  }
  EXPECT_TRUE(loadConfigOverrides(nullptr).problem.empty());
  EXPECT_TRUE(loadConfigOverrides("").value.empty());
  fs::remove_all(dir);
}

TEST(DownloadNames, NeverOverwritesAndNeverLeavesTheFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("orvane-dl-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_EQ(uniqueDownloadPath(dir, "Report.pdf"), dir / "Report.pdf");
  std::ofstream(dir / "Report.pdf") << "x";
  std::ofstream(dir / "Report (1).pdf") << "x";
  EXPECT_EQ(uniqueDownloadPath(dir, "Report.pdf"), dir / "Report (2).pdf");
  EXPECT_EQ(uniqueDownloadPath(dir, "../../etc/passwd"), dir / "passwd");
  EXPECT_EQ(uniqueDownloadPath(dir, "..\\evil.txt"), dir / "evil.txt");
  EXPECT_EQ(uniqueDownloadPath(dir, ".."), dir / "download");
  fs::remove_all(dir);
}

/*
 * Covers both steps of sending a command to the backend: relayLine turns a command name and its
 * arguments into one line of JSON, and writeBackendLine writes such a line to the handle kept in
 * the AppState. A name that is not relayed gives nullopt. When the handle is absent, no longer
 * running or fails to write, the page is told through a python-message event of type error.
 * FakeHandle plays the process, so each of these states can be set up without starting one.
 */
#include <gtest/gtest.h>

#include "backend/backend_commands.h"
#include "bridge/command_table.h"
#include "test_support.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::RecordingSink;

struct RelayCase {
  const char* command;
  json args;
  std::string line;
};

TEST(RelayLine, IsTheCompactObjectWithKeysInOrder) {
  const RelayCase cases[] = {
      {"toggle_recording", json::object(), "{\"action\":\"toggle_recording\"}\n"},
      {"reload_model", json::object(), "{\"action\":\"reload_model\"}\n"},
      {"refresh_devices", json::object(), "{\"action\":\"refresh_devices\"}\n"},
      {"set_audio_source", {{"source", "system+mic"}}, "{\"action\":\"set_audio_source\",\"source\":\"system+mic\"}\n"},
      {"set_model", {{"model", "base"}}, "{\"action\":\"set_model\",\"model\":\"base\"}\n"},
      // Keys in the line's order even though the argument object sorts them the other way.
      {"set_language", {{"name", "English"}, {"code", "en"}},
       "{\"action\":\"set_language\",\"code\":\"en\",\"name\":\"English\"}\n"},
      // Only quotes, backslashes and control characters are escaped; other text stays UTF-8.
      {"set_language", {{"code", "a\"b\\c"}, {"name", "Fran\xC3\xA7" "ais \xE2\x80\xA6 \xE6\x97\xA5\xE6\x9C\xAC"}},
       "{\"action\":\"set_language\",\"code\":\"a\\\"b\\\\c\",\"name\":\"Fran\xC3\xA7" "ais \xE2\x80\xA6 \xE6\x97\xA5\xE6\x9C\xAC\"}\n"},
      {"set_model", {{"model", std::string("tab\there\nnl\r\x01\x1F\x7F/", 16)}},
       "{\"action\":\"set_model\",\"model\":\"tab\\there\\nnl\\r\\u0001\\u001f\x7F/\"}\n"},
      {"set_audio_source", {{"source", ""}}, "{\"action\":\"set_audio_source\",\"source\":\"\"}\n"},
      // Extra arguments are not part of the line.
      {"toggle_recording", {{"extra", 1}}, "{\"action\":\"toggle_recording\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(relayLine(c.command, c.args), c.line) << c.command;
}

TEST(RelayLine, BrokenUtf8InAnArgumentIsReplacedNotThrown) {
  // 0xFF never occurs in UTF-8. A strict dump would throw on it, so the line has to be written
  // with replacement, giving EF BF BD.
  const json args = {{"model", std::string("ba\xFFse")}};
  EXPECT_EQ(relayLine("set_model", args), "{\"action\":\"set_model\",\"model\":\"ba\xEF\xBF\xBDse\"}\n");
}

// Names match exactly: a capital letter or an empty name gives nullopt, not a line with an unknown
// action.
TEST(RelayLine, OnlyTheSixRelayCommands) {
  for (const char* name : {"start_backend", "read_file_base64", "Toggle_recording", ""})
    EXPECT_EQ(relayLine(name, json::object()), std::nullopt) << name;
}

// A backend handle that records writes and can be told to be dead or to fail.
class FakeHandle : public BackendHandle {
 public:
  bool alive = true;
  std::optional<std::string> failure;
  // Points to a string owned by the test, because the handle itself is moved into the state and
  // the test keeps no access to it.
  std::string* written;
  explicit FakeHandle(std::string* sink) : written(sink) {}
  bool running() const override { return alive; }
  Result<void> write(const std::string& bytes) override {
    // Checked before anything is appended, so a failed write leaves the string empty.
    if (failure) return Failure{*failure};
    *written += bytes;
    return {};
  }
};

struct WriteCase {
  const char* name;
  // When false, alive and failure have no effect, as no handle is made.
  bool hasHandle;
  bool alive;
  std::optional<std::string> failure;
  std::vector<json> events;
  std::string written;
};

TEST(WriteBackendLine, ReportsProblemsAsErrorMessages) {
  const std::string line = "{\"action\":\"toggle_recording\"}\n";
  // Shared by two cases: a handle whose process has ended is reported in the same words as an
  // empty slot.
  const json notReady = {{"type", "error"},
                         {"title", "Backend Not Ready"},
                         {"message", "Python backend process is not running (child handle is None)."}};
  const WriteCase cases[] = {
      {"empty slot", false, true, std::nullopt, {notReady}, ""},
      {"process has ended", true, false, std::nullopt, {notReady}, ""},
      {"written", true, true, std::nullopt, {}, line},
      {"write fails",
       true,
       true,
       "Broken pipe",
       {{{"type", "error"}, {"title", "Backend I/O Error"}, {"message", "Failed to write to backend stdin: Broken pipe"}}},
       ""},
  };
  for (const auto& c : cases) {
    AppState state;
    RecordingSink sink;
    std::string written;
    if (c.hasHandle) {
      auto handle = std::make_unique<FakeHandle>(&written);
      // The handle is set up before the move, after which this pointer is null.
      handle->alive = c.alive;
      handle->failure = c.failure;
      state.backend->handle = std::move(handle);
    }
    writeBackendLine(state, sink, line);
    EXPECT_EQ(sink.payloads("python-message"), c.events) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    // Counts events of every name, so one sent under another name would show up here.
    EXPECT_EQ(sink.events().size(), c.events.size()) << c.name;
  }
}

// The test above compares json objects, which sort their keys and would accept any order. Here the
// text itself is compared: title has to come before message, which sorting would reverse.
TEST(WriteBackendLine, ErrorEventsReachThePageWithTheirKeysInOrder) {
  const std::pair<bool, std::string> cases[] = {
      {false, R"({"type":"error","title":"Backend Not Ready","message":"Python backend process is not running (child handle is None)."})"},
      {true, R"({"type":"error","title":"Backend I/O Error","message":"Failed to write to backend stdin: Broken pipe"})"},
  };
  for (const auto& [hasHandle, text] : cases) {
    AppState state;
    RecordingSink sink;
    std::string written;
    if (hasHandle) {
      auto handle = std::make_unique<FakeHandle>(&written);
      // The handle still counts as running, so the write is attempted and it is the I/O error that
      // gets reported.
      handle->failure = "Broken pipe";
      state.backend->handle = std::move(handle);
    }
    writeBackendLine(state, sink, "{\"action\":\"toggle_recording\"}\n");
    const auto payloads = sink.orderedPayloads("python-message");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(jsonTextForPage(payloads[0]), text);
  }
}

}  // namespace
}  // namespace orvane

/*
 * Feeds hand-cut reads to an OutputPump and checks the events that reach its sink and the lines
 * that reach its diagnostics callback. Standard output is cut at line feeds: a line that parses as
 * JSON becomes a python-message event, and other text that is not blank is logged. Standard error
 * is cut into logged chunks that also fill a bounded tail, and the last percent counter near the
 * tail's end becomes a progress message on that same event. terminate() hands on leftover standard
 * error, logs how the process ended, sends python-terminated once and shuts out later reads.
 */
#include "backend/output_pump.h"

#include <gtest/gtest.h>

#include <random>

#include "core/utf8_text.h"
#include "test_support.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::RecordingSink;

const std::string kEllipsis = "\xE2\x80\xA6";

// Members are built in the order they are declared, so the sink and the diagnostics must stay
// above the pump that is given them. The callback holds this, so a Pump has to stay where it was
// built: a copy would go on logging into the original.
struct Pump {
  explicit Pump(PumpLimits limits = {})
      : pump(sink, [this](std::string_view line) { diagnostics.emplace_back(line); }, limits) {}
  RecordingSink sink;
  std::vector<std::string> diagnostics;
  OutputPump pump;

  // Progress derived from standard error arrives under the same event name, so this list mixes
  // both streams in the order of sending.
  std::vector<json> messages() const { return sink.payloads("python-message"); }
  std::vector<int> percents() const {
    std::vector<int> out;
    // at() throws when a progress message has no value, so a malformed message fails the test
    // instead of being passed over.
    for (const auto& m : sink.messages("progress")) out.push_back(m.at("value").get<int>());
    return out;
  }
};

// ---- standard output ----------------------------------------------------------------------

struct StdoutCase {
  const char* name;
  // Each element is one feedStdout call, so where the text is split is part of the case.
  std::vector<std::string> reads;
  std::vector<json> messages;
  std::vector<std::string> diagnostics;
};

TEST(OutputPumpStdout, ForwardsEachJsonLineAndLogsTheRest) {
  // Both strings are well-formed arrays, so depth alone decides: 200 levels are over the limit of
  // 128 and get logged, 100 are under it and get forwarded.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  // Only a line feed ends a line here. A carriage return between two tokens is JSON white space,
  // so the reads that end in one still join into a single object; one between two objects leaves
  // two values on a line, which does not parse and is logged whole.
  const StdoutCase cases[] = {
      {"two lines in one read", {"{\"type\":\"a\"}\n{\"type\":\"b\"}\n"}, {{{"type", "a"}}, {{"type", "b"}}}, {}},
      {"a line split over three reads", {"{\"type\":", "\"a\"}", "\n"}, {{{"type", "a"}}}, {}},
      {"spaces and a carriage return", {"   \r\n"}, {}, {}},
      {"empty lines", {"\n\n"}, {}, {}},
      {"a number is forwarded", {"42\n"}, {json(42)}, {}},
      {"a string is forwarded", {"\"hi\"\n"}, {json("hi")}, {}},
      {"not JSON is logged", {"Loading weights...\n"}, {}, {"[python stdout] Loading weights..."}},
      {"CRLF and surrounding blanks", {"  {\"type\":\"a\"} \r\n"}, {{{"type", "a"}}}, {}},
      {"Unicode white space", {"\xC2\xA0{\"type\":\"a\"}\xE3\x80\x80\n"}, {{{"type", "a"}}}, {}},
      {"a character split between reads", {"{\"text\":\"caf\xC3", "\xA9\"}\n"}, {{{"text", "caf\xC3\xA9"}}}, {}},
      {"invalid UTF-8 is replaced", {"{\"text\":\"a\xFF" "b\"}\n"}, {{{"text", "a\xEF\xBF\xBD" "b"}}}, {}},
      {"invalid UTF-8 in a logged line", {"bad \xFF line\n"}, {}, {"[python stdout] bad \xEF\xBF\xBD line"}},
      {"two values on one line", {"{} {}\n"}, {}, {"[python stdout] {} {}"}},
      {"a carriage return inside a line", {"{\"type\":\"a\"}\r{\"type\":\"b\"}\n"}, {}, {"[python stdout] {\"type\":\"a\"}\r{\"type\":\"b\"}"}},
      {"CR-ended reads join one line", {"{\"type\":\r", "\"a\"}\n"}, {{{"type", "a"}}}, {}},
      {"text after the last line feed waits", {"{\"type\":\"a\"}\n{\"type\":\"b\"}"}, {{{"type", "a"}}}, {}},
      {"nesting deeper than 128 is not taken", {deep + "\n"}, {}, {"[python stdout] " + deep}},
      {"nesting of 100 is taken", {nested + "\n"}, {json::parse(nested)}, {}},
      {"brackets inside strings do not nest", {"{\"t\":\"" + std::string(300, '[') + "\"}\n"},
       {{{"t", std::string(300, '[')}}}, {}},
  };
  for (const auto& c : cases) {
    // A new pump for each case, because unfinished text would otherwise run into the next case's
    // first read.
    Pump p;
    for (const auto& r : c.reads) p.pump.feedStdout(r);
    EXPECT_EQ(p.messages(), c.messages) << c.name;
    EXPECT_EQ(p.diagnostics, c.diagnostics) << c.name;
  }
}

TEST(OutputPumpStdout, ByteByByteReadsGiveTheSameMessages) {
  // Holds characters of two, three and four bytes and a CRLF, so one-byte reads cut inside every
  // kind of sequence.
  const std::string stream = "{\"text\":\"\xE2\x80\xA6 caf\xC3\xA9\"}\r\nnoise \xF0\x9F\x98\x80\n7\n";
  Pump whole, bytes;
  whole.pump.feedStdout(stream);
  for (char c : stream) bytes.pump.feedStdout(std::string_view(&c, 1));
  EXPECT_EQ(bytes.messages(), whole.messages());
  EXPECT_EQ(bytes.diagnostics, whole.diagnostics);
  // Without this count, two pumps that both emitted nothing would pass. The object and the 7 are
  // messages; the noise line is logged.
  EXPECT_EQ(whole.messages().size(), 2u);
}

TEST(OutputPumpStdout, AnOverlongLineIsDroppedAndMemoryStaysBounded) {
  for (const char* filler : {"x", "x\r"}) {  // without any line end, and with CRs only
    PumpLimits limits;
    // 1 << 20 is 1048576, the number expected in the diagnostic below.
    limits.stdoutLineMax = 1 << 20;
    Pump p(limits);
    std::string read;
    while (read.size() < 64 * 1024) read += filler;
    size_t peak = 0;
    for (size_t fed = 0; fed < (size_t{50} << 20); fed += read.size()) {
      p.pump.feedStdout(read);
      const PumpMemory m = p.pump.memory();
      // Sampled after each read, so this measures what the pump holds between calls, not what it
      // needs briefly inside one.
      peak = std::max(peak, m.stdoutPending + m.stdoutLine);
    }
    // 50 MiB go in against a limit of 1 MiB. The bound of 3 MiB leaves room for buffers around the
    // limit but not for growth with the input.
    EXPECT_LE(peak, size_t{3} << 20) << filler;
    // The drop is reported once for the whole line, not again each time another limit's worth has
    // gone by.
    ASSERT_EQ(p.diagnostics.size(), 1u) << filler;
    EXPECT_EQ(p.diagnostics[0], "[python stdout] (dropped an unfinished line of more than 1048576 bytes)");
    // The rest of the dropped line ends at its line feed; the next line is read normally.
    p.pump.feedStdout(std::string(read) + "tail of the long line}\n{\"type\":\"after\"}\n");
    EXPECT_EQ(p.messages(), std::vector<json>{json({{"type", "after"}})}) << filler;
  }
}

// The end of the process does not complete a line: the second object may be cut short, so it is
// discarded, and a line feed after terminate() cannot revive it. Leftover standard error is
// treated the other way.
TEST(OutputPumpStdout, TextWithoutAFinalLineFeedIsNeverEmitted) {
  Pump p;
  p.pump.feedStdout("{\"type\":\"a\"}\n{\"type\":\"b\"}");
  p.pump.terminate({0, std::nullopt});
  p.pump.feedStdout("\n");
  EXPECT_EQ(p.messages(), std::vector<json>{json({{"type", "a"}})});
}

// ---- standard error -----------------------------------------------------------------------

struct StderrCase {
  const char* name;
  std::vector<std::string> reads;
  // The values in the order sent. A counter equal to the last one sent is not sent again, even if
  // it left the window in between, while a lower one is.
  std::vector<int> percents;
};

TEST(OutputPumpStderr, DerivesProgressFromTheLastCounterInTheWindow) {
  // A read is cut at its line feeds first, and at carriage returns only where no line feed
  // follows. The window counts the line end too: a 30% bar, 1195 fillers and the line feed make
  // 1201 bytes, so only the leading blank is lost and 30 is found. With 1196 fillers the 3 is lost
  // as well, and the remaining 0 is reported.
  const StderrCase cases[] = {
      {"45 ended by CR", {"Transcribing:  45%|####5     | 45/100 [00:10<00:12]\r"}, {45}},
      {"100", {"100%|##########| 4/4\r"}, {100}},
      {"101", {"101%|##########| 4/4\r"}, {}},
      {"no digit before the bar", {"%|####|\r"}, {}},
      {"7 then 8 in one chunk", {"  7%|#  |   8%|## |\n"}, {8}},
      {"7 then 8 in two chunks", {"  7%|#  |\r", "  8%|## |\r"}, {7, 8}},
      {"the same counter again", {" 45%|####\r", " 45%|####\r"}, {45}},
      {"after 45 a chunk without a bar", {" 45%|####\r", "loading weights\n"}, {45}},
      {"45 then 46", {" 45%|\r", " 46%|\r"}, {45, 46}},
      {"going down", {" 50%|\r", " 3%|\r"}, {50, 3}},
      {"a bar without line end waits", {" 45%|"}, {}},
      {"the line end arrives later", {" 45%|", "\r"}, {45}},
      {"chunks end at each CR when there is no LF", {"a 10%|\rb 20%|\rc 30%|"}, {10, 20}},
      {"an LF ends the chunk even after CRs", {"a 10%|\rb 20%|\n"}, {20}},
      {"a counter that left the window", {" 30%|\r", std::string(2000, 'x') + "\n", "no bar\n"}, {30}},
      {"a counter that does not fit 32 bits", {"4294967296%|\r"}, {}},
      // The window is the tail's last 1200 bytes, also when one chunk brings more than that.
      {"a bar followed by 1300 bytes in one chunk", {" 30%|" + std::string(1300, 'x') + "\n"}, {}},
      {"a bar followed by 1195 bytes in one chunk", {" 30%|" + std::string(1195, 'x') + "\n"}, {30}},
      {"the window starts inside the counter", {" 30%|" + std::string(1196, 'x') + "\n"}, {0}},
      {"an earlier bar in the chunk is outside the window",
       {" 20%|" + std::string(1300, 'x') + " 21%|" + std::string(10, 'x') + "\n"}, {21}},
      {"a bar in an earlier chunk, 1300 bytes later in one chunk",
       {" 40%|\r", std::string(1300, 'x') + "\n", " 40%|\r"}, {40}},
  };
  for (const auto& c : cases) {
    Pump p;
    for (const auto& r : c.reads) p.pump.feedStderr(r);
    EXPECT_EQ(p.percents(), c.percents) << c.name;
  }
}

TEST(OutputPumpStderr, ProgressMessageHasTheFixedShape) {
  Pump p;
  p.pump.feedStderr(" 45%|####5     |\r");
  // Whole objects are compared, so a missing or an extra key fails. This json type sorts its keys,
  // so their order is not checked here.
  const json expected = {{"type", "progress"},         {"mode", "percent"},
                         {"value", 45},                {"source", "stderr_tqdm"},
                         {"text", "Transcribing" + kEllipsis + " 45%"}, {"fg", "orange"}};
  EXPECT_EQ(p.messages(), std::vector<json>{expected});
}

TEST(OutputPumpStderr, LogsEachChunkTrimmed) {
  Pump p;
  p.pump.feedStderr("  hello world \r\n\nwarn\xFF\r");
  // The empty line between the two texts is logged as a bare prefix, whereas blank lines on
  // standard output vanish. The last chunk has no line feed after it and so ends at its carriage
  // return.
  EXPECT_EQ(p.diagnostics, (std::vector<std::string>{"[python stderr] hello world", "[python stderr] ",
                                                     "[python stderr] warn\xEF\xBF\xBD"}));
}

TEST(OutputPumpStderr, TailKeepsTheLast12000BytesAsValidText) {
  Pump p;
  // 'a' then 7000 two-byte characters: the 12000-byte cut falls inside one of them.
  std::string text = "a";
  for (int i = 0; i < 7000; ++i) text += "\xC3\xA9";
  text += "\n";
  p.pump.feedStderr(text);
  const std::string_view tail = p.pump.stderrTail();
  // The text is 1 + 14000 + 1 = 14002 bytes, so the cut falls at offset 2002. Characters start at
  // odd offsets, which makes that the second byte of one; it is dropped, leaving 5999 whole
  // characters and the line feed.
  EXPECT_EQ(tail.size(), 11999u);
  EXPECT_TRUE(utf8::isValid(tail));

  std::string expected;
  // The same 5999 characters without the line feed, which the termination payload trims.
  for (int i = 0; i < 5999; ++i) expected += "\xC3\xA9";
  p.pump.terminate({1, std::nullopt});
  EXPECT_EQ(p.sink.payloads("python-terminated"), std::vector<json>{json({{"code", 1}, {"stderr", expected}})});
}

TEST(OutputPumpStderr, TailIsExactlyTheLast12000BytesOfManySmallChunks) {
  Pump p;
  std::string all;
  // These chunks add up to 28890 bytes of ASCII, so the cut cannot fall inside a character and the
  // tail must be exactly 12000 bytes.
  for (int i = 0; i < 3000; ++i) {
    const std::string chunk = "line " + std::to_string(i) + "\n";
    all += chunk;
    p.pump.feedStderr(chunk);
  }
  EXPECT_EQ(p.pump.stderrTail(), std::string_view(all).substr(all.size() - 12000));
}

TEST(OutputPumpStderr, StreamWithoutLineEndsKeepsMemoryBounded) {
  Pump p;
  // Odd-length pattern with multi-byte characters, so that the forced cuts land inside them.
  std::string read;
  while (read.size() < 64 * 1024 + 7) read += "\xE2\x96\x88\xC3\xA9 x";
  size_t peak = 0, fed = 0;
  for (; fed < (size_t{50} << 20); fed += read.size()) {
    p.pump.feedStderr(read);
    const PumpMemory m = p.pump.memory();
    peak = std::max(peak, m.stderrPending + m.stderrTail);
  }
  EXPECT_LE(peak, size_t{256} << 10);
  // With no line end to cut at, a chunk is forced out about every 64 KiB; the 1 allows for text
  // still pending.
  EXPECT_GE(p.diagnostics.size(), fed / (64 * 1024) - 1);
  for (const auto& line : p.diagnostics) {
    // The 32 spare bytes cover the 16-byte log prefix.
    ASSERT_LE(line.size(), 64 * 1024 + 32);
    ASSERT_TRUE(utf8::isValid(line));
    // The replacement character is itself valid UTF-8, so the check above would not notice a split
    // character that had been repaired.
    ASSERT_EQ(line.find("\xEF\xBF\xBD"), std::string::npos) << "a cut split a character";
  }
  // Still working afterwards.
  p.pump.feedStderr(" 45%|\r");
  EXPECT_EQ(p.percents(), std::vector<int>{45});
}

// ---- both streams, noise, the end ---------------------------------------------------------

TEST(OutputPump, BinaryNoiseOnBothStreamsIsReplacedAndProcessingGoesOn) {
  Pump p;
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(4 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  for (size_t at = 0; at < noise.size(); at += 4093) {
    const std::string_view piece = std::string_view(noise).substr(at, 4093);
    p.pump.feedStdout(piece);
    p.pump.feedStderr(piece);
  }
  // The leading line feed ends whatever noise is pending; without it the object would be glued to
  // that noise and logged.
  p.pump.feedStdout("\n{\"type\":\"still here\"}\n");
  p.pump.terminate({std::nullopt, 9});
  for (const auto& line : p.diagnostics) ASSERT_TRUE(utf8::isValid(line));
  for (const auto& e : p.sink.events()) ASSERT_NO_THROW((void)e.payload.dump());  // strict: valid UTF-8 only
  const auto messages = p.messages();
  ASSERT_FALSE(messages.empty());
  // Noise can by chance contain a line that parses, such as a lone digit, so only the last message
  // is compared.
  EXPECT_EQ(messages.back(), json({{"type", "still here"}}));
  EXPECT_EQ(p.sink.payloads("python-terminated").size(), 1u);
}

TEST(OutputPump, EventsFollowTheOrderOfTheReads) {
  Pump p;
  p.pump.feedStdout("{\"type\":\"a\"}\n");
  p.pump.feedStderr(" 10%|\r");
  p.pump.feedStdout("{\"type\":\"b\"}\n");
  const auto messages = p.messages();
  // The counter sits between the two objects: neither stream is held back for the other.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].at("type"), "a");
  EXPECT_EQ(messages[1].at("value"), 10);
  EXPECT_EQ(messages[2].at("type"), "b");
}

struct EndCase {
  const char* name;
  ProcessExit exit;
  std::vector<std::string> stderrReads;
  json payload;
  std::string line;
};

TEST(OutputPump, TerminationLogsTheEndAndReportsCodeAndTrimmedTail) {
  // Only the ends of the tail are trimmed: the two reads join to a text whose inner line feed
  // stays, giving multi and line on separate lines. A missing code is sent as null, not as 0.
  const EndCase cases[] = {
      {"exit code and one word", {3, std::nullopt}, {"word"}, {{"code", 3}, {"stderr", "word"}},
       "[python] process terminated: exit code 3, no signal"},
      {"ended by a signal", {std::nullopt, 9}, {"  multi\n", "line  \n"}, {{"code", nullptr}, {"stderr", "multi\nline"}},
       "[python] process terminated: no exit code, signal 9"},
      {"clean exit, nothing on stderr", {0, std::nullopt}, {}, {{"code", 0}, {"stderr", ""}},
       "[python] process terminated: exit code 0, no signal"},
  };
  for (const auto& c : cases) {
    Pump p;
    for (const auto& r : c.stderrReads) p.pump.feedStderr(r);
    p.pump.terminate(c.exit);
    p.pump.terminate(c.exit);  // only once
    EXPECT_EQ(p.sink.payloads("python-terminated"), std::vector<json>{c.payload}) << c.name;
    ASSERT_FALSE(p.diagnostics.empty()) << c.name;
    // The closing line comes after the logged standard error chunks, hence the last entry and not
    // the first.
    EXPECT_EQ(p.diagnostics.back(), c.line) << c.name;
  }
}

TEST(OutputPump, LeftoverStderrIsHandedOnAtTheEnd) {
  Pump p;
  p.pump.feedStderr("fatal: 77%|");  // no line end before the process ends
  p.pump.terminate({2, std::nullopt});
  // The leftover is logged before the closing line, and it goes through the normal chunk path, so
  // its counter is still reported as 77.
  EXPECT_EQ(p.diagnostics, (std::vector<std::string>{"[python stderr] fatal: 77%|",
                                                     "[python] process terminated: exit code 2, no signal"}));
  EXPECT_EQ(p.percents(), std::vector<int>{77});
  EXPECT_EQ(p.sink.payloads("python-terminated").at(0).at("stderr"), "fatal: 77%|");
}

TEST(OutputPump, NothingAfterTheEnd) {
  Pump p;
  p.pump.terminate({0, std::nullopt});
  p.pump.feedStdout("{\"type\":\"late\"}\n");
  p.pump.feedStderr(" 50%|\r");
  // The single event is python-terminated itself.
  EXPECT_EQ(p.sink.events().size(), 1u);
}

// A sink that fails on the first event of one name and records everything else.
class FailingOnceSink : public EventSink {
 public:
  explicit FailingOnceSink(std::string failOn) : failOn_(std::move(failOn)) {}
  void send(const std::string& event, const EventPayload& payload) override {
    if (event == failOn_ && !failed_) {
      // Set before the throw, so the next event of that name gets through. The failed event is not
      // recorded.
      failed_ = true;
      throw std::runtime_error("no room for the event");
    }
    recorded.send(event, payload);
  }
  RecordingSink recorded;

 private:
  std::string failOn_;
  bool failed_ = false;
};

TEST(OutputPump, AFailureWhileHandlingOutputIsLoggedAndTheNextOutputStillFlows) {
  FailingOnceSink sink("python-message");
  std::vector<std::string> diagnostics;
  OutputPump pump(sink, [&](std::string_view line) { diagnostics.emplace_back(line); });
  pump.feedStdout("{\"type\":\"lost\"}\n");
  pump.feedStdout("{\"type\":\"kept\"}\n");
  // The exception stops inside feedStdout and its text ends up in the log line. The lost event is
  // not retried.
  EXPECT_EQ(diagnostics, std::vector<std::string>{"[python] output dropped: no room for the event"});
  EXPECT_EQ(sink.recorded.messages("kept").size(), 1u);
  EXPECT_TRUE(sink.recorded.messages("lost").empty());
}

}  // namespace
}  // namespace orvane

// The HTTP engine against a local double of an OpenAI-compatible transcription endpoint.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engines/http_engine.h"
#include "engines/live_transcription.h"
#include "engines/segmenter.h"
#include "live_feed.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "transcription_double.h"
#include "wav_file.h"

namespace orvane::backend {
namespace {
namespace fs = std::filesystem;

const std::string kKey = "sk-test-0123456789secret";

// The HTTP library's blocks of memory still held: its allocator is replaced before main, before
// anything in this program uses the library, so every handle it makes is counted.
std::atomic<long> gCurlBlocks{0};
void* countedMalloc(size_t n) {
  void* p = std::malloc(n);
  if (p) ++gCurlBlocks;
  return p;
}
void countedFree(void* p) {
  if (p) --gCurlBlocks;
  std::free(p);
}
void* countedRealloc(void* p, size_t n) {
  void* q = std::realloc(p, n);
  if (!p && q) ++gCurlBlocks;
  else if (p && !q && n == 0) --gCurlBlocks;
  return q;
}
char* countedStrdup(const char* s) {
  char* copy = ::strdup(s);
  if (copy) ++gCurlBlocks;
  return copy;
}
void* countedCalloc(size_t count, size_t n) {
  void* p = std::calloc(count, n);
  if (p) ++gCurlBlocks;
  return p;
}
const bool gCurlCounted = curl_global_init_mem(CURL_GLOBAL_DEFAULT, countedMalloc, countedFree, countedRealloc,
                                               countedStrdup, countedCalloc) == CURLE_OK;

class HttpEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = dir_.path() / "mixed.wav";
    wavBytes_ = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(3000, '\x07');
    std::ofstream(wav_, std::ios::binary) << wavBytes_;
  }
  HttpSettings settings(std::string base) const {
    HttpSettings s;
    s.baseUrl = std::move(base);
    s.apiKey = kKey;
    s.models = {{"small", "whisper-small-en"}};
    return s;
  }

  testing::TempFolder dir_;
  fs::path wav_;
  std::string wavBytes_;
  testing::TranscriptionDouble service_;
};

TEST_F(HttpEngineTest, SendsTheRecordingAsMultipartWithTheKey) {
  service_.answer(200, R"({"text":"  Patient has a tummy ache.\n"})");
  int lastPercent = -1;
  auto result = HttpEngine(settings(service_.base())).transcribe(wav_, "small", "de", [&](int p) {
    if (p >= 0) lastPercent = p;
    return true;
  });
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.text, "Patient has a tummy ache.");
  EXPECT_EQ(lastPercent, 100);  // the upload's progress
  testing::expectTranscriptionRequest(service_.seen(), kKey, wavBytes_, "whisper-small-en", "de");
}

TEST_F(HttpEngineTest, DefaultModelAndNoKey) {
  auto s = settings(service_.base() + "/v1/");
  s.apiKey.clear();
  auto result = HttpEngine(s).transcribe(wav_, "base", "en", {});
  ASSERT_TRUE(result.ok()) << result.error;
  auto req = service_.seen();
  EXPECT_FALSE(req.has_header("Authorization"));
  EXPECT_EQ(req.get_file_value("model").content, "whisper-1");
}

TEST_F(HttpEngineTest, ReportsServiceErrorsWithoutTheKey) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"(.","type":"invalid_request_error"}})",
       {"HTTP 401", "Incorrect API key provided: ***"}},
      {400, R"({"error":{"message":"Invalid file format."}})", {"HTTP 400", "Invalid file format."}},
      {500, "upstream exploded\n", {"HTTP 500", "upstream exploded"}},
      {200, R"({"segments":[]})", {"without a \"text\" field"}},
      {200, "not json", {"without a \"text\" field"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.answer(c.status, c.body);
    auto result = HttpEngine(settings(service_.base())).transcribe(wav_, "small", "en", {});
    ASSERT_FALSE(result.ok());
    for (const auto& f : c.fragments) EXPECT_NE(result.error.find(f), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find(kKey), std::string::npos) << result.error;
  }
}

TEST_F(HttpEngineTest, ReportsUnreachableServiceAndUnreadableFile) {
  // A port that was just free: nothing listens there.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(probe);
  const int port = ntohs(addr.sin_port);
  auto result = HttpEngine(settings("http://127.0.0.1:" + std::to_string(port))).transcribe(wav_, "base", "en", {});
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error.find("could not be reached"), std::string::npos) << result.error;

  auto missing = HttpEngine(settings(service_.base())).transcribe(dir_.path() / "gone.wav", "base", "en", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("gone.wav"), std::string::npos) << missing.error;
}

TEST_F(HttpEngineTest, StopsWhenAskedTo) {
  auto result = HttpEngine(settings(service_.base())).transcribe(wav_, "base", "en", [](int) { return false; });
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error.find("not waited for"), std::string::npos) << result.error;
}

TEST_F(HttpEngineTest, AnExceptionInTheMiddleOfATransferReleasesEveryHandle) {
  ASSERT_TRUE(gCurlCounted);
  const HttpEngine engine(settings(service_.base()));
  ASSERT_TRUE(engine.transcribe(wav_, "small", "en", {}).ok());  // whatever the library sets up once
  const long before = gCurlBlocks;
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // The transfer is under way (handle, form and headers made) when the callback throws.
  EXPECT_THROW(engine.transcribe(wav_, "small", "en", [](int) -> bool { throw Refused("no more"); }), Refused);
  EXPECT_EQ(gCurlBlocks, before);
  // The engine still works.
  EXPECT_TRUE(engine.transcribe(wav_, "small", "en", {}).ok());
  EXPECT_EQ(gCurlBlocks, before);
}

TEST_F(HttpEngineTest, TranscribesBySegmentsWhileRecordingTwoAtATime) {
  const auto speech = testing::librivoxRecording();
  if (speech.empty()) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
  auto s = settings(service_.base());
  s.segments.maxSeconds = 8;
  ASSERT_EQ(s.segments.atOnce, 2);
  auto live = startLiveTranscription(std::make_shared<HttpEngine>(s), "small", "en", [] {});
  ASSERT_TRUE(live);
  ASSERT_NO_FATAL_FAILURE(testing::recordInto(*live, wav_, speech, 4.0));
  const TextOrError result = live->finish(wav_, {});
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_TRUE(live->keepingUp());

  Segmenter segmenter(SegmentRules::forMaxSeconds(8));
  const std::size_t segments = segmenter.take(speech).size() + 1;
  ASSERT_GE(segments, 4u);
  std::string expected = "hello";
  for (std::size_t i = 1; i < segments; ++i) expected += " hello";
  EXPECT_EQ(result.text, expected);
  // Each request is one segment as a WAV file of its own, with the recording's model and language.
  const auto request = service_.seen();
  EXPECT_EQ(request.get_header_value("Authorization"), "Bearer " + kKey);
  ASSERT_TRUE(request.has_file("file"));
  const auto file = request.get_file_value("file");
  EXPECT_EQ(file.filename.rfind("segment-", 0), 0u) << file.filename;
  const fs::path copy = dir_.path() / "seen.wav";
  std::ofstream(copy, std::ios::binary) << file.content;
  const auto wav = testing::readWav(copy);
  EXPECT_TRUE(wav.consistent());
  EXPECT_GT(wav.seconds(), 0.0);
  EXPECT_LE(wav.seconds(), 8.0);
  EXPECT_EQ(request.get_file_value("model").content, "whisper-small-en");
  EXPECT_EQ(request.get_file_value("language").content, "en");
}

TEST(HttpEngineAddress, EndpointAndPrepare) {
  EXPECT_EQ(HttpEngine::endpointFor("https://api.openai.com"), "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(HttpEngine::endpointFor("https://api.openai.com/v1/"), "https://api.openai.com/v1/audio/transcriptions");
  EXPECT_EQ(HttpEngine::endpointFor("http://box:8000/stt"), "http://box:8000/stt/v1/audio/transcriptions");
  for (const auto& [base, ok] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:8080", true}, {"https://api.openai.com", true}, {"", false},
           {"ftp://host", false}, {"http://", false}, {"api.openai.com", false}, {"http://a b", false}}) {
    HttpSettings s;
    s.baseUrl = base;
    EXPECT_EQ(HttpEngine(s).prepare("base").empty(), ok) << base;
  }
}

}  // namespace
}  // namespace orvane::backend

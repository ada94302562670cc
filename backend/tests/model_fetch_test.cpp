// Fetching a model from a local double of the hub, and once from the real hub when it answers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "hub_double.h"
#include "models/download_progress.h"
#include "models/fetch_seams.h"
#include "models/model_fetch.h"
#include "models/repo_path.h"
#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace orvane::backend::models {
namespace {
namespace fs = std::filesystem;
using testing::HubDouble;

const std::string kRepo = "acme/whisper-test";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::string kNextCommit = "89abcdef0123456789abcdef0123456789abcdef";

std::string bytes(std::size_t n, unsigned seed) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
  return text;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool hasPartFiles(const fs::path& folder) {
  if (!fs::exists(folder)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().extension() == ".part") return true;
  return false;
}

struct ModelFetch : ::testing::Test {
  orvane::testing::TempDir temp;
  fs::path root = temp.path() / "models";
  HubDouble hub{kRepo, kCommit};
  const std::string model = bytes(300000, 1);
  const std::string config = R"({"model_type":"whisper"})";

  void SetUp() override {
    hub.put("onnx/encoder_model.onnx", {model, true});
    hub.put("config.json", {config, false});
  }
  ModelRequest request() const {
    ModelRequest r;
    r.hubUrl = hub.url() + "/";
    r.repo = kRepo;
    r.files = {"config.json", "onnx/encoder_model.onnx"};
    r.root = root;
    return r;
  }
};

TEST_F(ModelFetch, AGoodDownloadLeavesCheckedFilesAndReportsProgressToTheEnd) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto got = fetchModel(request(), [&](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); });
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), root / "acme" / "whisper-test" / kCommit);
  EXPECT_EQ(readAll(got.value() / "onnx" / "encoder_model.onnx"), model);
  EXPECT_EQ(readAll(got.value() / "config.json"), config);
  EXPECT_FALSE(hasPartFiles(root));
  ASSERT_FALSE(seen.empty());
  const std::uint64_t total = model.size() + config.size();
  EXPECT_EQ(seen.back().first, total);
  EXPECT_EQ(seen.back().second, total);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
  EXPECT_EQ(hub.ranges(), (std::vector<std::string>{"", ""}));  // nothing asked twice
}

TEST_F(ModelFetch, ACompleteCopyIsUsedWithoutTheNetworkAndWhenTheHubIsGone) {
  ASSERT_TRUE(fetchModel(request()).ok());
  const int asked = hub.apiRequests();
  const std::size_t served = hub.bytesServed();

  auto again = fetchModel(request());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(hub.apiRequests(), asked);
  EXPECT_EQ(hub.bytesServed(), served);

  // Asked to look for a newer revision while offline: the copy on disk still serves.
  hub.stop();
  ModelRequest refresh = request();
  refresh.refresh = true;
  auto offline = fetchModel(refresh);
  ASSERT_TRUE(offline.ok()) << offline.error();
  EXPECT_EQ(readAll(offline.value() / "config.json"), config);

  // Another file than the copy holds cannot come from an unreachable hub.
  ModelRequest more = request();
  more.files.push_back("tokenizer.json");
  auto missing = fetchModel(more);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("cannot be reached"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("no complete copy of acme/whisper-test is on this computer"), std::string::npos);
}

TEST_F(ModelFetch, AFileWhoseChecksumDiffersIsRemovedWithAnError) {
  std::string damaged = model;
  damaged[1234] ^= 0x55;
  hub.put("onnx/encoder_model.onnx", {model, true, damaged});
  auto got = fetchModel(request());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "The file onnx/encoder_model.onnx of the model acme/whisper-test arrived damaged (its size or "
                         "checksum differs from the hub's listing); it was removed.");
  const fs::path folder = root / "acme" / "whisper-test" / kCommit;
  EXPECT_FALSE(fs::exists(folder / "onnx" / "encoder_model.onnx"));
  EXPECT_FALSE(hasPartFiles(root));

  // A small file kept in git itself is checked by its blob id.
  fs::remove_all(root);
  hub.put("onnx/encoder_model.onnx", {model, true});
  hub.put("config.json", {config, false, R"({"model_type":"whispex"})"});
  got = fetchModel(request());
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("config.json of the model acme/whisper-test arrived damaged"), std::string::npos) << got.error();
}

TEST_F(ModelFetch, ACutConnectionIsResumedWithARangeAndNoByteComesTwice) {
  hub.cutNext("onnx/encoder_model.onnx", 1);
  auto got = fetchModel(request());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(readAll(got.value() / "onnx" / "encoder_model.onnx"), model);
  EXPECT_EQ(hub.bytesServed(), model.size() + config.size());
  const auto ranges = hub.ranges();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[2], "bytes=" + std::to_string(model.size() / 2) + "-");
}

TEST_F(ModelFetch, AConnectionCutAgainAndAgainKeepsWhatArrivedForTheNextCall) {
  ModelRequest one = request();
  one.files = {"onnx/encoder_model.onnx"};
  hub.cutNext("onnx/encoder_model.onnx", 100);
  auto got = fetchModel(one);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "The connection to the model hub was cut while onnx/encoder_model.onnx of acme/whisper-test was "
                         "downloading; what arrived is kept, and the next try goes on from there.");
  EXPECT_TRUE(hasPartFiles(root));
  hub.cutNext("onnx/encoder_model.onnx", 0);
  const std::size_t before = hub.bytesServed();
  got = fetchModel(one);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(readAll(got.value() / "onnx" / "encoder_model.onnx"), model);
  EXPECT_EQ(hub.bytesServed(), model.size());  // every byte once, over all the tries
  EXPECT_LT(hub.bytesServed() - before, model.size());
}

TEST_F(ModelFetch, HubAnswersBecomeOneSentenceEach) {
  struct Case {
    const char* what;
    std::function<void(ModelRequest&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an unknown repository", [](ModelRequest& r) { r.repo = "acme/none"; },
       "The model repository acme/none does not exist at " + hub.url() + "."},
      {"a file the repository lacks", [](ModelRequest& r) { r.files = {"tokenizer.json"}; },
       "The model repository acme/whisper-test has no file tokenizer.json."},
      {"no hub there", [](ModelRequest& r) { r.hubUrl = "http://127.0.0.1:1"; }, "The model hub at http://127.0.0.1:1 cannot be reached ("},
      {"a hub address that is none", [](ModelRequest& r) { r.hubUrl = "file:///etc"; },
       "The model hub address \"file:///etc\" is not an http or https address."},
      {"a repository name with a path in it", [](ModelRequest& r) { r.repo = "acme/../../etc"; },
       "\"acme/../../etc\" is not a model repository name."},
      {"a wanted file outside the folder", [](ModelRequest& r) { r.files = {"../x"}; },
       "The model file \"../x\" cannot be fetched: it is a path with a \"..\" part."},
  };
  for (const Case& c : cases) {
    ModelRequest r = request();
    c.change(r);
    auto got = fetchModel(r);
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.what << ": " << got.error();
  }
  EXPECT_FALSE(fs::exists(root / "acme" / "none"));
}

TEST_F(ModelFetch, AFullDiskIsAClearErrorAndTheCopyBeforeStaysUsable) {
  ASSERT_TRUE(fetchModel(request()).ok());
  // The hub moves on; the new revision's model cannot be written.
  hub.moveTo(kNextCommit);
  hub.put("onnx/encoder_model.onnx", {bytes(200000, 2), true});
  ModelRequest refresh = request();
  refresh.refresh = true;
  FetchSeams full;
  full.partFile = [](const fs::path& part) { return part.extension() == ".part" ? fs::path("/dev/full") : part; };
  auto got = fetchModelWith(refresh, {}, nullptr, full);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("The disk is full: the model acme/whisper-test could not be saved in " + root.string()))
      << got.error();
  EXPECT_FALSE(hasPartFiles(root));

  auto previous = fetchModel(request());
  ASSERT_TRUE(previous.ok()) << previous.error();
  EXPECT_EQ(previous.value(), root / "acme" / "whisper-test" / kCommit);
  EXPECT_EQ(readAll(previous.value() / "onnx" / "encoder_model.onnx"), model);

  // Too little room is said before anything is downloaded.
  FetchSeams small;
  small.freeBytes = [](const fs::path&) { return std::uint64_t{1000}; };
  const std::size_t served = hub.bytesServed();
  got = fetchModelWith(refresh, {}, nullptr, small);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("There is not enough free space for the model acme/whisper-test: it needs 1 MB more"))
      << got.error();
  EXPECT_EQ(hub.bytesServed(), served);
}

TEST_F(ModelFetch, AListingNamingFilesOutsideTheFolderOrHugeOnesIsRefusedWhole) {
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"../../escaped", "a path with a \"..\" part"},
      {"onnx/../../escaped", "a path with a \"..\" part"},
      {"/tmp/escaped", "an absolute path"},
      {"onnx\\..\\..\\escaped", "a path with a backslash"},
      {"C:escaped", "a path with a colon"},
      {"onnx//x", "a path with an empty part"},
      {"NUL.txt", "a path naming a Windows device"},
  };
  for (const auto& [path, why] : hostile) {
    nlohmann::json listing = nlohmann::json::array({HubDouble::entryOf("config.json", {config, false}),
                                                    HubDouble::entryOf(path, {"x", false})});
    hub.list(listing);
    ModelRequest all = request();
    all.files.clear();
    auto got = fetchModel(all);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), "The model hub's listing of acme/whisper-test names a file outside the model folder (" + why +
                               "); nothing was downloaded.") << path;
  }
  auto huge = HubDouble::entryOf("onnx/encoder_model.onnx", {model, true});
  huge["size"] = huge["lfs"]["size"] = 17ull << 30;
  hub.list(nlohmann::json::array({huge}));
  auto got = fetchModel(request());
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("a size beyond 16 GiB"), std::string::npos) << got.error();
  EXPECT_EQ(hub.bytesServed(), 0u);
  for (const auto& entry : fs::recursive_directory_iterator(temp.path()))  // nothing written but the lock
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "download.lock") << entry.path();
}

TEST_F(ModelFetch, ACancelStopsTheDownloadAndTheNextCallResumes) {
  std::atomic<bool> cancel{false};
  auto got = fetchModel(request(), [&](std::uint64_t done, std::uint64_t) { cancel = done > 100000; }, &cancel);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "The model download was cancelled.");
  got = fetchModel(request());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(readAll(got.value() / "onnx" / "encoder_model.onnx"), model);
  EXPECT_NE(hub.ranges().back(), "");
}

TEST_F(ModelFetch, OneProcessDownloadsARepositoryAtATime) {
  const fs::path lockFile = root / "acme" / "whisper-test" / "download.lock";
  fs::create_directories(lockFile.parent_path());
  auto other = std::make_unique<FileLock>(lockFile);  // as another backend downloading it
  ASSERT_TRUE(other->locked());
  Result<fs::path> got = Failure{"not run"};
  std::thread waiting([&] { got = fetchModel(request()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(hub.bytesServed(), 0u);
  other.reset();
  waiting.join();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(readAll(got.value() / "config.json"), config);
}

TEST(DownloadProgressText, GivesAWholePercentBeforeTheBarAtMostOncePerPercent) {
  DownloadProgressText text("Downloading whisper-base");
  EXPECT_EQ(text.line(0, 1000).value_or(""), "Downloading whisper-base:   0%|                    |");
  EXPECT_FALSE(text.line(5, 1000));
  EXPECT_EQ(text.line(425, 1000).value_or(""), "Downloading whisper-base:  42%|########            |");
  EXPECT_FALSE(text.line(429, 1000));
  EXPECT_EQ(text.line(1000, 1000).value_or(""), "Downloading whisper-base: 100%|####################|");
  EXPECT_FALSE(text.line(1000, 1000));
  DownloadProgressText nothing("Downloading whisper-tiny");
  EXPECT_EQ(nothing.line(0, 0).value_or(""), "Downloading whisper-tiny: 100%|####################|");
}

TEST(RepoPath, NamesThatStayInsideTheFolder) {
  for (const char* ok : {"config.json", "onnx/encoder_model.onnx", "a/b/c.d", ".gitattributes"})
    EXPECT_EQ(unsafeRepoPathReason(ok), "") << ok;
  for (const char* bad : {"", "..", "a/..", "./a", "a/", "a.", "a /b", "COM1", "con.json", "a\tb"})
    EXPECT_NE(unsafeRepoPathReason(bad), "") << bad;
  EXPECT_TRUE(isRepoId("openai/whisper-tiny.en"));
  EXPECT_TRUE(isRepoId("gpt2"));
  for (const char* bad : {"", "a/b/c", "../x", "a/..", "a b/c", "/a"}) EXPECT_FALSE(isRepoId(bad)) << bad;
}

// The real hub (the machine's cache of it), with a few small files; skipped when it cannot be
// reached.
TEST(RealHub, FetchesSmallFilesOfAWhisperExportAndChecksThem) {
  orvane::testing::TempDir temp;
  ModelRequest r;
  r.repo = "onnx-community/whisper-tiny.en";
  r.files = {"config.json", "preprocessor_config.json", "generation_config.json"};
  r.root = temp.path();
  auto got = fetchModel(r);
  if (!got.ok() && got.error().find("cannot be reached") != std::string::npos)
    GTEST_SKIP() << "the model hub cannot be reached: " << got.error();
  ASSERT_TRUE(got.ok()) << got.error();
  const std::string text = readAll(got.value() / "config.json");
  EXPECT_NE(text.find("\"whisper\""), std::string::npos);
  EXPECT_EQ(got.value().parent_path(), temp.path() / "onnx-community" / "whisper-tiny.en");
}

}  // namespace
}  // namespace orvane::backend::models

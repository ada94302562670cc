// ensure_backend_installed through the dispatcher: one install at a time, and none outliving the
// dispatcher (which the page bridge owns, so the window's end is the dispatcher's end). An install
// that ends early, by a cancel or by the process being killed, in the middle of a large entry or of
// the digest check: nothing is left that counts as installed, the next install succeeds, and a
// cancel is heard inside one large file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "bridge/command_dispatcher.h"
#include "installer/bundle_download.h"
#include "installer/installer_commands.h"
#include "installer/program_search.h"
#include "installer/unpack_bundle.h"
#include "installer/sha256_file.h"
#include "support/bundle_server.h"
#include "support/zip_builder.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::BundleServer;
using testing::RecordingSink;
using testing::TempDir;
using zip::testing::ZipBuilder;

// Outcomes handed out from worker threads, waited for without a time limit of our own.
class Outcomes {
 public:
  CommandDispatcher::Done collector() {
    return [this](Result<json> o) {
      std::lock_guard<std::mutex> guard(lock_);
      got_.push_back(std::move(o));
      changed_.notify_all();
    };
  }
  std::vector<Result<json>> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return got_.size() >= count; });
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Result<json>> got_;
};

void waitForDownloadToStart(const RecordingSink& sink) {
  while (sink.payloads("backend-install-progress").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class InstallThroughDispatcher : public ::testing::Test {
 protected:
  TempDir data;
  testing::ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
  fs::path folder = data.path() / "com.brindlewick.app" / "python_backend";
  BundleServer server;
  RecordingSink sink;
  AppState state;
  Outcomes outcomes;
  std::string bundle = ZipBuilder().add("python_backend", std::string(200000, 'p')).build();

  std::string digestOf(const std::string& bytes) {
    testing::writeFile(data.path() / "digest.bin", bytes);
    return sha256OfFile(data.path() / "digest.bin").value();
  }
  json args(const std::string& path) {
    return {{"backendBundleUrl", server.url(path)}, {"backendBundleSha256", digestOf(bundle)}};
  }
};

TEST_F(InstallThroughDispatcher, EndingTheDispatcherMidDownloadCancelsAndWaitsForTheWorker) {
  server.serveHeld("/held.zip", bundle, bundle.size() / 2);  // never finishes by itself
  {
    CommandDispatcher dispatcher(state, sink);
    dispatcher.dispatch("ensure_backend_installed", args("/held.zip"), outcomes.collector());
    waitForDownloadToStart(sink);
  }  // the window closes
  const auto got = outcomes.waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].error(), kDownloadCancelled);
  // Nothing half-done stays behind for the next start to take as installed.
  EXPECT_FALSE(fs::exists(folder / "backend_bundle.tmp.zip"));
  EXPECT_FALSE(fs::exists(folder / "python_backend"));
  const std::size_t events = sink.events().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink.events().size(), events) << "no worker may emit after the dispatcher has gone";
}

TEST_F(InstallThroughDispatcher, OneInstallAtATime) {
  server.serveHeld("/held.zip", bundle, bundle.size() / 2);
  server.serve("/other.zip", bundle);
  CommandDispatcher dispatcher(state, sink);
  dispatcher.dispatch("ensure_backend_installed", args("/held.zip"), outcomes.collector());
  waitForDownloadToStart(sink);

  // Another bundle while one installs: refused at once, nothing downloaded.
  std::optional<Result<json>> other;
  dispatcher.dispatch("ensure_backend_installed", args("/other.zip"), [&](Result<json> o) { other = std::move(o); });
  ASSERT_TRUE(other);
  EXPECT_EQ(other->error(), kInstallBusyMessage);

  // The same bundle again: shares the running install's outcome.
  dispatcher.dispatch("ensure_backend_installed", args("/held.zip"), outcomes.collector());
  server.release();
  const auto got = outcomes.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& o : got) EXPECT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(fs::exists(folder / "python_backend"));

  // Once it has ended, a new call runs again (and finds the copy installed).
  dispatcher.dispatch("ensure_backend_installed", args("/other.zip"), outcomes.collector());
  const auto after = outcomes.waitFor(3);
  EXPECT_TRUE(after[2].ok());
  EXPECT_EQ(server.requests(), 1);
}

// True when a file unpacked below the backend folder (under any name; the downloaded bundle aside)
// passes `test`.
bool anyUnpackedFile(const platform::BackendLocations& where, const std::function<bool(const fs::path&)>& test) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(where.folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path() != where.tempBundle && it->is_regular_file(ec) && test(it->path())) return true;
  return false;
}

TEST(InstallTask, CancelDuringUnpackingLeavesNoInstalledCopy) {
  TempDir root;
  const auto where = platform::backendLocationsIn(root.path() / "app");
  BundleServer server;
  // The program comes first, so its bytes are on disk (not yet at the installed copy's place,
  // which it takes last) when the cancel arrives at the second entry.
  const std::string bundle = ZipBuilder().add("python_backend", "program").add("lib/a", "x").build();
  server.serve("/b.zip", bundle);
  testing::writeFile(root.path() / "b.zip", bundle);
  RecordingSink sink;
  int asked = 0;
  bool programSeen = false;
  auto programOnDisk = [&] {
    return anyUnpackedFile(where, [](const fs::path& file) { return testing::readFile(file) == "program"; });
  };
  const Result<json> got = installBackend(where, server.url("/b.zip"), sha256OfFile(root.path() / "b.zip").value(),
                                          sink, steadyNow, [&] {
                                            // Download checks come first; cancel once the program is unpacked.
                                            ++asked;
                                            programSeen = programSeen || programOnDisk();
                                            return programSeen;
                                          });
  EXPECT_TRUE(programSeen);
  EXPECT_EQ(got.error(), kUnpackCancelled);
  EXPECT_FALSE(fs::exists(where.installedCopy));
  EXPECT_FALSE(fs::exists(where.tempBundle));
  EXPECT_GT(asked, 0);
}


// Set by the parent of a killed install, so that its child works in the same folder.
constexpr const char* kSharedRootVariable = "ORVANE_TEST_INTERRUPTED_INSTALL_ROOT";
constexpr std::size_t kProgramBytes = 8u << 20;

std::string randomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// True while a file below `folder`, other than the downloaded bundle, is partly written: more than
// 1 MiB of it is on disk, but not all of the program's bytes. Only the program is that large.
bool programPartlyWritten(const platform::BackendLocations& where) {
  return anyUnpackedFile(where, [](const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return !ec && size > (1u << 20) && size < kProgramBytes;
  });
}

class InterruptedInstall : public ::testing::Test {
 protected:
  InterruptedInstall() {
    writeBundle(root / "b.zip");
    server.serveFile("/b.zip", root / "b.zip");
  }

  void writeBundle(const fs::path& file) {
    // Small files before and after the program, which is stored so it is written in many reads.
    testing::writeFile(file, ZipBuilder()
                                 .add("lib/first.txt", "first")
                                 .add("python_backend", program, zip::testing::kMethodStored)
                                 .add("models/last.bin", "last")
                                 .build());
    digest = sha256OfFile(file).value();
  }

  Result<json> install(const CancelCheck& cancelled = {}) {
    return installBackend(where, server.url("/b.zip"), digest, sink, steadyNow, cancelled);
  }

  // Nothing counts as installed: no program at the installed copy's place nor anywhere the
  // program search would find it. Then a new install puts the whole program there.
  void expectNothingInstalledThenInstallAgain() {
    EXPECT_FALSE(fs::exists(fs::symlink_status(where.installedCopy)));
    const auto found = findProgram(where.folder, "python_backend");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found.value().has_value()) << found.value()->string();

    const Result<json> again = install();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(testing::readFile(where.installedCopy), program);
    EXPECT_EQ(testing::readFile(where.folder / "lib" / "first.txt"), "first");
    EXPECT_EQ(testing::readFile(where.folder / "models" / "last.bin"), "last");
    EXPECT_EQ(fs::status(where.installedCopy).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  }

  static fs::path chooseRoot(std::optional<TempDir>& own) {
    if (const char* shared = std::getenv(kSharedRootVariable)) return shared;
    return own.emplace().path();
  }

  std::optional<TempDir> own;
  fs::path root = chooseRoot(own);
  platform::BackendLocations where = platform::backendLocationsIn(root / "app");
  const std::string program = randomBytes(kProgramBytes);
  std::string digest;
  BundleServer server;
  RecordingSink sink;
};

TEST_F(InterruptedInstall, CancelledInsideTheProgramLeavesNothingInstalled) {
  bool cancelledMidEntry = false;
  const Result<json> got = install([&] { return cancelledMidEntry = cancelledMidEntry || programPartlyWritten(where); });
  EXPECT_TRUE(cancelledMidEntry) << "the cancel was never asked while the program was being written";
  EXPECT_EQ(got.error(), kUnpackCancelled);
  EXPECT_FALSE(fs::exists(where.tempBundle));
  EXPECT_FALSE(programPartlyWritten(where)) << "a cancelled install removes what it half wrote";
  expectNothingInstalledThenInstallAgain();
}

TEST_F(InterruptedInstall, KilledInsideTheProgramLeavesNothingInstalled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child is a fresh process, not a fork
  testing::ScopedEnv share(kSharedRootVariable, root.string());
  EXPECT_EXIT(
      {
        (void)install([&] {
          if (programPartlyWritten(where)) ::kill(::getpid(), SIGKILL);
          return false;
        });
        std::exit(0);  // the kill never came: the program was never seen half written
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_TRUE(programPartlyWritten(where)) << "the child was to be killed with the program half written";
  expectNothingInstalledThenInstallAgain();
}

TEST_F(InterruptedInstall, CancelledDuringTheDigestCheckLeavesNothingInstalled) {
  // The download reports 85 % with its last chunk, and again once it has returned; the digest
  // check follows that second report.
  auto downloaded = [&] {
    int at85 = 0;
    for (const auto& p : sink.payloads(kInstallProgressEvent))
      if (p.value("phase", "") == "downloading" && p.value("percent", 0.0) == 85.0) ++at85;
    return at85 >= 2;
  };
  const Result<json> got = install(downloaded);
  EXPECT_EQ(got.error(), kUnpackCancelled);
  EXPECT_FALSE(fs::exists(where.tempBundle));
  EXPECT_FALSE(fs::exists(where.folder / "lib" / "first.txt")) << "nothing is unpacked after a cancel";
  expectNothingInstalledThenInstallAgain();
}

// A file far too large to be read within the guard time: a cancelled digest must end long before.
TEST(Sha256OfFile, ACancelEndsTheDigestOfAHugeFile) {
  TempDir dir;
  const fs::path huge = dir.path() / "huge.bin";
  { std::ofstream(huge).put('x'); }
  fs::resize_file(huge, std::uintmax_t(1) << 40);  // sparse: 1 TiB that takes no space
  // Shared with the digest's thread, which a failing test leaves behind.
  struct Run {
    std::atomic<int> asked{0};
    std::promise<Result<std::string>> done;
  };
  auto run = std::make_shared<Run>();
  auto ended = run->done.get_future();
  std::thread([run, huge] { run->done.set_value(sha256OfFile(huge, [&] { return ++run->asked > 3; })); }).detach();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the digest did not stop at the cancel";  // (a hang guard, not a speed requirement)
  EXPECT_EQ(ended.get().error(), kDigestCancelled);
  EXPECT_EQ(run->asked, 4);
}

}  // namespace
}  // namespace orvane

// ensure_backend_installed through the dispatcher: one install at a time, and none outliving the
// dispatcher (which the page bridge owns, so the window's end is the dispatcher's end).
#include <gtest/gtest.h>

#include <condition_variable>

#include "bridge/command_dispatcher.h"
#include "installer/bundle_download.h"
#include "installer/installer_commands.h"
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

TEST(InstallTask, CancelDuringUnpackingLeavesNoInstalledCopy) {
  TempDir root;
  const auto where = platform::backendLocationsIn(root.path() / "app");
  BundleServer server;
  // The program comes first, so it is on disk when the cancel arrives at the second entry.
  const std::string bundle = ZipBuilder().add("python_backend", "program").add("lib/a", "x").build();
  server.serve("/b.zip", bundle);
  testing::writeFile(root.path() / "b.zip", bundle);
  RecordingSink sink;
  int asked = 0;
  bool programSeen = false;
  const Result<json> got = installBackend(where, server.url("/b.zip"), sha256OfFile(root.path() / "b.zip").value(),
                                          sink, steadyNow, [&] {
                                            // Download checks come first; cancel once the program is unpacked.
                                            ++asked;
                                            programSeen = programSeen || fs::exists(where.installedCopy);
                                            return programSeen;
                                          });
  EXPECT_TRUE(programSeen);
  EXPECT_EQ(got.error(), kUnpackCancelled);
  EXPECT_FALSE(fs::exists(where.installedCopy));
  EXPECT_FALSE(fs::exists(where.tempBundle));
  EXPECT_GT(asked, 0);
}

}  // namespace
}  // namespace orvane

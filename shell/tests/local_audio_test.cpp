// Recordings for the page's player are checked and opened off the window's thread; the outcome
// comes back on the window's thread, and never to a request that has gone meanwhile.
#include "app/local_audio.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <thread>

#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

struct Delivery {
  std::thread::id thread;
  std::string error;
  std::uintmax_t bytes = 0;
};

class OpenRecordingLater : public ::testing::Test {
 protected:
  OpenRecordingLater() {
    testing::ensureQtApp();
    fs::create_directories(file.parent_path());
    testing::writeFile(file, std::string("RIFF\x24\0\0\0WAVEdata", 16));
    testing::writeFile(dir.path() / "elsewhere.wav", std::string("RIFF\x24\0\0\0WAVEdata", 16));
  }
  // Asks for `path`; the delivery, if any, lands in the returned slot.
  std::shared_ptr<std::optional<Delivery>> ask(const fs::path& path, QObject* receiver) {
    auto got = std::make_shared<std::optional<Delivery>>();
    openRecordingLater(path.string(), {recordings}, receiver, [got](Result<AudioFile>& opened) {
      *got = Delivery{std::this_thread::get_id(), opened.error(), opened.ok() ? opened->bytes : 0};
    });
    return got;
  }
  testing::TempDir dir;
  fs::path recordings = dir.path() / "recordings";
  fs::path file = recordings / "2026-03-01_09-30-00" / "mixed.wav";
};

TEST_F(OpenRecordingLater, AnswersLaterOnTheWindowsThread) {
  QObject request;
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {file, ""},
      {dir.path() / "elsewhere.wav", "Not a recording of this app: " + (dir.path() / "elsewhere.wav").string()},
  };
  for (const auto& c : cases) {
    const auto got = ask(c.path, &request);
    EXPECT_FALSE(got->has_value()) << "answered before the call returned: " << c.path;
    ASSERT_TRUE(testing::waitFor([&] { return got->has_value(); })) << c.path;
    EXPECT_EQ((*got)->thread, std::this_thread::get_id()) << c.path;
    EXPECT_EQ((*got)->error, c.error) << c.path;
    if (c.error.empty()) EXPECT_EQ((*got)->bytes, 16u);
  }
}

TEST_F(OpenRecordingLater, ARequestGoneMeanwhileGetsNothing) {
  auto request = std::make_unique<QObject>();
  const auto got = ask(file, request.get());
  request.reset();
  QThreadPool::globalInstance()->waitForDone();
  // Whatever the pool posted has had its turn.
  bool settled = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { settled = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(testing::waitFor([&] { return settled; }));
  EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace orvane

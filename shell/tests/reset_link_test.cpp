// Password-reset links from the command line or a later start, and the single-instance guard
// that hands them to the running app.
#include "app/reset_link.h"

#include <gtest/gtest.h>

#include <QHostInfo>
#include <QLocalSocket>
#include <QProcess>
#include <thread>

#include "app/single_instance.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ResetLink, TakesOnlyWellFormedLinksOfTheAppsOwnSchemeAndRoute) {
  struct Case {
    std::string text;
    const char* email;  // nullptr: not a reset link
    const char* token;
  };
  const Case cases[] = {
      {"orvane://app/#/reset-password?email=ann%40clinic.example&token=abc123", "ann@clinic.example", "abc123"},
      {"orvane://app/?email=ann@clinic.example&token=abc123#/reset-password", "ann@clinic.example", "abc123"},
      {"orvane://app/index.html#reset-password?email=a@b.c&token=t", "a@b.c", "t"},
      {"orvane://app/#/reset-password/x?email=a@b.c&token=t", "a@b.c", "t"},
      {"ORVANE://APP/#/reset-password?email=a@b.c&token=t", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=a+b@c.d&token=x+y%2Fz", "a+b@c.d", "x+y/z"},  // "+" stays "+"
      {"orvane://app/#/reset-password?token=t&email=a@b.c&email=other@b.c", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=%20a@b.c%20&token=t", "a@b.c", "t"},
      {"orvane://app/#/reset-password?email=a@b.c&token=", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c", nullptr, nullptr},
      {"orvane://app/#/login?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://app/#/reset-passwordx?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://evil/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://user@app/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"orvane://app:8080/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"https://app/#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"file:///etc/passwd#/reset-password?email=a@b.c&token=t", nullptr, nullptr},
      {"javascript:alert(1)", nullptr, nullptr},
      {"--reset-password", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=t\nmore", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=t%0Amore", nullptr, nullptr},
      {"orvane://app/#/reset-password?email=a@b.c&token=" + std::string(9000, 'x'), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto link = parseResetLink(c.text);
    if (!c.email) {
      EXPECT_FALSE(link) << c.text.substr(0, 100);
      continue;
    }
    ASSERT_TRUE(link) << c.text;
    EXPECT_EQ(link->email, c.email) << c.text;
    EXPECT_EQ(link->token, c.token) << c.text;
  }
}

TEST(ResetLink, PageAddressCarriesOnlyTheEmailAndTokenAndReadsBack) {
  const ResetLink link{"a+b@c.d", "to&ken=#?/x"};
  const std::string address = resetPageAddress(link);
  EXPECT_EQ(address, "orvane://app/index.html#/reset-password?email=a%2Bb%40c.d&token=to%26ken%3D%23%3F%2Fx");
  const auto back = parseResetLink(address);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, link.email);
  EXPECT_EQ(back->token, link.token);
}

// A later start's hand-over runs on a thread of its own here, as it runs in a process of its own
// in life; the running one answers from the event loop.
bool handOverFrom(SingleInstance& later, const QByteArray& message) {
  bool answered = false;
  std::atomic<bool> finished{false};
  std::thread t([&] {
    answered = later.handOver(message);
    finished = true;
  });
  testing::waitFor([&] { return finished.load(); });
  t.join();
  return answered;
}

TEST(SingleInstance, ALaterStartHandsItsMessageToTheRunningOne) {
  testing::ensureQtApp();
  testing::TempDir user;
  SingleInstance running(user.path() / "app");
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
  std::vector<QByteArray> received;
  QObject::connect(&running, &SingleInstance::received, [&](const QByteArray& m) { received.push_back(m); });

  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  const QByteArray link = "orvane://app/index.html#/reset-password?email=a%40b.c&token=t";
  EXPECT_TRUE(handOverFrom(later, link));
  EXPECT_TRUE(handOverFrom(later, QByteArray()));  // started again without a link
  testing::waitFor([&] { return received.size() == 2; });
  EXPECT_EQ(received, (std::vector<QByteArray>{link, QByteArray()}));

  // Another user (another application data folder) runs an app of their own.
  testing::TempDir otherUser;
  SingleInstance theirs(otherUser.path() / "app");
  EXPECT_EQ(theirs.claim(), SingleInstance::Role::Primary);
  EXPECT_NE(theirs.channelName(), running.channelName());
}

TEST(SingleInstance, AnOversizedMessageIsDropped) {
  testing::ensureQtApp();
  testing::TempDir user;
  SingleInstance running(user.path() / "app");
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
  int received = 0;
  QObject::connect(&running, &SingleInstance::received, [&](const QByteArray&) { ++received; });

  std::atomic<bool> finished{false};
  std::thread t([&] {
    QLocalSocket socket;
    socket.connectToServer(running.channelName());
    if (socket.waitForConnected(5000)) {
      socket.write(QByteArray(20000, 'x'));
      socket.waitForBytesWritten(5000);
      socket.waitForDisconnected(5000);
    }
    finished = true;
  });
  testing::waitFor([&] { return finished.load(); });
  t.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(received, 0);

  // The channel still serves well-formed messages afterwards.
  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  EXPECT_TRUE(handOverFrom(later, "x"));
  testing::waitFor([&] { return received == 1; });
  EXPECT_EQ(received, 1);
}

TEST(SingleInstance, ALockLeftByAnEndedRunDoesNotStopTheNextStart) {
  testing::ensureQtApp();
  testing::TempDir user;
  const fs::path folder = user.path() / "app";
  fs::create_directories(folder);
  // The lock file of a run that crashed: its process has ended.
  QProcess gone;
  gone.start("/bin/true");
  ASSERT_TRUE(gone.waitForStarted());
  const qint64 deadPid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  testing::writeFile(folder / "instance.lock", std::to_string(deadPid) + "\norvane-ai\n" +
                                                   QHostInfo::localHostName().toStdString() + "\n");
  SingleInstance next(folder);
  EXPECT_EQ(next.claim(), SingleInstance::Role::Primary);
}

}  // namespace
}  // namespace orvane

// One app per user: a later start hands its message to the running one. The channel reaches only
// the user's own app: it lives in a folder no one else
// may enter, a later start sends nothing to a channel another user serves, and a lock or channel
// left in the way never keeps the app from starting.
#include <gtest/gtest.h>

#include <QHostInfo>
#include <QLocalSocket>
#include <QProcess>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

#include "app/single_instance.h"
#include "platform/platform.h"
#include "test_support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

// Only root may switch a child process to another user, so tests that need a foreign server skip
// themselves otherwise.
bool canActAsAnotherUser() { return ::geteuid() == 0; }

// A local server run by another user (a child process that drops to `nobody`): it takes one
// connection and reports every byte it received.
class ForeignServer {
 public:
  // Forks the server and returns once it listens or has failed. One pipe carries a single byte
  // when the socket is ready, the other carries whatever the server receives. The address is
  // filled in before the fork because snprintf is not among the calls allowed in the child.
  explicit ForeignServer(const fs::path& socketPath) {
    int ready[2], report[2];
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed pipe
    // ends the test program.
    if (::pipe(ready) != 0 || ::pipe(report) != 0) std::abort();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that does not fit but still ends it with a zero byte.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::close(ready[0]);
      ::close(report[0]);
      // The group is changed first: once the user id is dropped, the process no longer has the
      // right to change its group.
      if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(1);
      const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 4) != 0)
        ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      // A single connection is served. When that peer closes, the loop ends and the process exits,
      // which closes the last write end of the report pipe and lets received() see its end.
      const int peer = ::accept(server, nullptr, nullptr);
      char buffer[4096];
      ssize_t n;
      while (peer >= 0 && (n = ::read(peer, buffer, sizeof buffer)) > 0) (void)!::write(report[1], buffer, static_cast<size_t>(n));
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    // The parent has closed its own write ends, so a child that dies early wakes this poll as
    // well. The read then returns 0 instead of 1 and listening_ stays false.
    listening_ = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    report_ = report[0];
  }
  // The child may still be waiting for a connection, so it is killed before the wait, which would
  // otherwise never return. The wait also keeps it from staying behind as a zombie.
  ~ForeignServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(report_);
  }
  bool listening() const { return listening_; }

  // Everything received, once the connection has ended (the server then exits).
  std::string received() {
    std::string text;
    char buffer[4096];
    pollfd wait{report_, POLLIN, 0};
    // Each wait lasts up to ten seconds. The loop ends at the end of the pipe, on an error or on a
    // timeout, so a server nobody connected to gives an empty text only after the full wait.
    while (::poll(&wait, 1, 10000) == 1) {
      const ssize_t n = ::read(report_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

// Looks at the path itself and does not follow a link. The mask drops the file type and keeps the
// permission, set-id and sticky bits; a path that does not exist gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// ensurePrivateFolder must create a folder that is missing or accept one that already has mode
// 0700 and belongs to this user. Any other thing at that path is refused with a reason.
TEST(InstanceChannel, APrivateFolderIsMadeForThisUserAndAnyOtherIsRefused) {
  testing::TempDir dir;
  const fs::path open = dir.path() / "open", file = dir.path() / "file", link = dir.path() / "link";
  const fs::path mine = dir.path() / "mine", theirs = dir.path() / "theirs";
  // The modes are set by chmod after creation because the process's umask would otherwise decide
  // which bits remain.
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  testing::writeFile(file, "x");
  fs::create_directory(mine);
  ::chmod(mine.c_str(), 0700);
  // The link leads to a folder that is accepted under its own name, so its refusal shows that
  // links are not followed.
  fs::create_directory_symlink(mine, link);
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  // Giving a folder away normally takes root. Where it fails, "theirs" still belongs to this user
  // and its row is left out below.
  const bool chowned = ::chown(theirs.c_str(), kOtherUser, kOtherUser) == 0;

  struct Case {
    fs::path folder;
    const char* refusal;  // nullptr: taken
  };
  // In "missing/deeper" the parent does not exist either: only the last folder of a path is
  // created, not the ones above it.
  std::vector<Case> cases = {
      {dir.path() / "new", nullptr},
      {mine, nullptr},
      {open, "open to other users"},
      {file, "not a folder"},
      {link, "not a folder"},
      {dir.path() / "missing" / "deeper", "cannot make"},
  };
  if (chowned) cases.push_back({theirs, "belongs to another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const Result<void> got = platform::ensurePrivateFolder(c.folder);
    if (!c.refusal) {
      EXPECT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(modeOf(c.folder), 0700u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().find(c.refusal), std::string::npos) << got.error();
    }
  }
  EXPECT_EQ(modeOf(open), 0755u) << "a refused folder is left as it was";
}

// Covers the order in which places for the channel are tried: the data folder, then
// XDG_RUNTIME_DIR if the path is too long, then a folder under the temporary one if that variable
// is unset. A runtime folder that others may enter is an error and does not lead on to the
// temporary folder.
TEST(InstanceChannel, LivesInAPrivateFolderWhereverThePathLeadsIt) {
  testing::TempDir dir;
  const fs::path shortData = dir.path() / "app";
  // A local socket address holds about a hundred bytes, so 120 characters in one folder name are
  // already too many, although the file system itself accepts them.
  const fs::path longData = dir.path() / std::string(120, 'd') / "app";
  const fs::path runtime = dir.path() / "run", openRuntime = dir.path() / "run-open", tmp = dir.path() / "tmp";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  fs::create_directory(openRuntime);
  ::chmod(openRuntime.c_str(), 0777);
  fs::create_directory(tmp);
  ::chmod(tmp.c_str(), 01777);
  // The temporary folder is shared by all users, so the effective user id in the name gives each
  // of them a different folder.
  const fs::path tmpFolder = tmp / ("com.brindlewick.app-" + std::to_string(::geteuid()));

  struct Case {
    const char* what;
    fs::path data;
    std::string runtime;  // empty: unset
    std::optional<fs::path> folder;  // where the channel lives; nothing: refused
  };
  const Case cases[] = {
      {"in the data folder", shortData, runtime.string(), shortData / "channel"},
      {"long path: the runtime folder", longData, runtime.string(), runtime},
      {"long path, no runtime folder: a private one in the temporary folder", longData, "", tmpFolder},
      {"long path, a runtime folder others may enter", longData, openRuntime.string(), std::nullopt},
  };
  // TMPDIR stays set for the whole loop and keeps the fallback folder inside the test's own
  // directory, while XDG_RUNTIME_DIR is set for each row.
  testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.data);
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtime);
    const Result<QString> channel = platform::instanceChannel(c.data);
    if (!c.folder) {
      EXPECT_FALSE(channel.ok());
      continue;
    }
    ASSERT_TRUE(channel.ok()) << channel.error();
    // The channel is a full socket path, so its parent is the folder to compare and to check for
    // mode 0700.
    EXPECT_EQ(platform::pathFromQt(channel.value()).parent_path(), *c.folder);
    EXPECT_EQ(modeOf(*c.folder), 0700u);
  }
}

TEST(InstanceChannel, TellsWhetherThePeerRunsAsThisUser) {
  int pair[2];
  // Both ends of this pair are made by this process, so the peer is certainly the current user.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(platform::channelPeerIsCurrentUser(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  // A descriptor that cannot be asked about its peer counts as someone else's.
  EXPECT_FALSE(platform::channelPeerIsCurrentUser(-1));

  // The skip returns from here, so the two checks above run for every user and only the foreign
  // server needs root.
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to run a server as another user";
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  // The folder was opened to everyone just above because the child creates its socket there after
  // it has become the other user.
  ForeignServer foreign(dir.path() / "s");
  ASSERT_TRUE(foreign.listening());
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir.path() / "s").c_str());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_FALSE(platform::channelPeerIsCurrentUser(client));
  ::close(client);
}

// A later start's hand-over runs on a thread of its own here, as it runs in a process of its own
// in life; the running one answers from the event loop.
bool handOverFrom(SingleInstance& later, const QByteArray& message) {
  // A plain bool is enough for the answer, which is read only after join(). The finished flag is
  // polled while the thread still runs and therefore has to be atomic.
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
  // Each later step depends on this object holding the lock and serving the channel, so anything
  // but Primary ends the test here.
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
  std::vector<QByteArray> received;
  QObject::connect(&running, &SingleInstance::received, [&](const QByteArray& m) { received.push_back(m); });

  // Both objects live in one process and share only the data folder, so the second claim has to be
  // refused although the process id is the same.
  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  const QByteArray link = "orvane://app/index.html#/reset-password?email=a%40b.c&token=t";
  EXPECT_TRUE(handOverFrom(later, link));
  EXPECT_TRUE(handOverFrom(later, QByteArray()));  // started again without a link
  // The answer to a sender and the signal on the receiving side need not come at the same moment,
  // so the test waits for both messages before comparing. The empty message counts too: it is
  // delivered as an empty array and not dropped.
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
    // The socket is created in the thread that uses it, as Qt requires, and its waiting calls need
    // no event loop there.
    QLocalSocket socket;
    socket.connectToServer(running.channelName());
    if (socket.waitForConnected(5000)) {
      // The bytes go straight to the channel and not through handOver, so it is the receiving side
      // that has to turn them down.
      socket.write(QByteArray(20000, 'x'));
      socket.waitForBytesWritten(5000);
      socket.waitForDisconnected(5000);
    }
    finished = true;
  });
  testing::waitFor([&] { return finished.load(); });
  t.join();
  // Handles events that are still queued, so a late signal would be counted before the check for
  // zero.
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
  // A short program that is started and waited for gives a process id that was real and no longer
  // runs.
  gone.start("/bin/true");
  ASSERT_TRUE(gone.waitForStarted());
  // The id must be read while the process is still known to Qt, because processId() returns 0 once
  // it has finished.
  const qint64 deadPid = gone.processId();
  ASSERT_TRUE(gone.waitForFinished());
  // The lock names the process id, the application and the computer, one to a line. With this
  // computer's own name in it, the dead process can be recognised and the first claim already
  // succeeds.
  testing::writeFile(folder / "instance.lock", std::to_string(deadPid) + "\norvane-ai\n" +
                                                   QHostInfo::localHostName().toStdString() + "\n");
  SingleInstance next(folder);
  EXPECT_EQ(next.claim(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, SendsNothingToAChannelAnotherUserServes) {
  if (!canActAsAnotherUser()) GTEST_SKIP() << "needs root to run a server as another user";
  testing::ensureQtApp();
  testing::TempDir user, shared;
  ::chmod(shared.path().c_str(), 0777);
  SingleInstance running(user.path() / "app");
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);

  // Another user's server stands in the running app's place.
  const fs::path channel = platform::pathFromQt(running.channelName());
  // The foreign server cannot create a socket in the running app's private folder, so it listens
  // in the shared one and its socket is moved afterwards.
  ForeignServer foreign(shared.path() / "s");
  ASSERT_TRUE(foreign.listening());
  // Renaming replaces the running app's socket at that path. The listening server stays attached
  // to the moved socket, so whoever connects to the channel's name now reaches the other user.
  // Both folders have to be on one file system for this.
  fs::rename(shared.path() / "s", channel);

  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  // The capture has to begin before the hand-over, which is where the message is printed.
  testing::StderrCapture diagnostics;
  EXPECT_FALSE(handOverFrom(later, "orvane://app/#/reset-password?email=a%40b.c&token=SECRET"));
  // This returns when the connection has ended, so an empty text means that not one byte was sent,
  // not even part of the link.
  EXPECT_EQ(foreign.received(), "");
  EXPECT_NE(diagnostics.finish().find("is served by another user; nothing handed over"), std::string::npos);
}

TEST(SingleInstance, ALockOfAnotherComputerGivesWayAfterOneTry) {
  testing::ensureQtApp();
  testing::TempDir user;
  const fs::path folder = user.path() / "app";
  fs::create_directories(folder);
  // A run on another computer wrote it and ended without releasing it (roaming application data).
  testing::writeFile(folder / "instance.lock", "4242\norvane-ai\nelsewhere-" + QHostInfo::localHostName().toStdString() + "\n");

  // A process id from another computer says nothing about the processes here, so the first claim
  // has to respect the lock. Only after the hand-over finds no one to answer does takeOver()
  // replace it and become Primary.
  SingleInstance next(folder);
  ASSERT_EQ(next.claim(), SingleInstance::Role::Secondary);
  EXPECT_FALSE(handOverFrom(next, "x"));
  EXPECT_EQ(next.takeOver(), SingleInstance::Role::Primary);

  // It now serves the starts after it.
  std::vector<QByteArray> received;
  QObject::connect(&next, &SingleInstance::received, [&](const QByteArray& m) { received.push_back(m); });
  SingleInstance later(folder);
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  EXPECT_TRUE(handOverFrom(later, "y"));
  testing::waitFor([&] { return received.size() == 1; });
  EXPECT_EQ(received, std::vector<QByteArray>{"y"});
}

TEST(SingleInstance, AfterARunningAppThatDoesNotAnswerTheStartGoesOnWithoutTheGuard) {
  testing::ensureQtApp();
  testing::TempDir user;
  SingleInstance running(user.path() / "app");
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
  // The running app hangs: its channel takes connections and never reads them.
  const fs::path channel = platform::pathFromQt(running.channelName());
  // The old socket file has to go first, because bind fails on a path that exists. The running
  // object still holds its lock, so later starts remain Secondary.
  fs::remove(channel);
  const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", channel.c_str());
  ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The system completes connections up to the backlog without any accept, so the later start
  // connects and then waits for an answer that never comes. handOver has to give up by itself for
  // this test to end.
  ASSERT_EQ(::listen(hung, 4), 0);

  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  EXPECT_FALSE(handOverFrom(later, "x"));
  // The lock belongs to a live process on this computer and cannot be taken, so the start goes on
  // as Alone and not as Primary.
  EXPECT_EQ(later.takeOver(), SingleInstance::Role::Alone);
  ::close(hung);
}

TEST(SingleInstance, ALockHeldOnThisComputerStays) {
  testing::ensureQtApp();
  testing::TempDir user;
  SingleInstance running(user.path() / "app");
  ASSERT_EQ(running.claim(), SingleInstance::Role::Primary);
  SingleInstance later(user.path() / "app");
  ASSERT_EQ(later.claim(), SingleInstance::Role::Secondary);
  // takeOver() is called here without a failed hand-over before it and still must not remove a
  // lock that is in use.
  EXPECT_EQ(later.takeOver(), SingleInstance::Role::Alone);
  // The refused takeover has to leave the channel of the running object in place, which a further
  // hand-over shows.
  EXPECT_TRUE(handOverFrom(later, "still served"));
}

}  // namespace
}  // namespace orvane

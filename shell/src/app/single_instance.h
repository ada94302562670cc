#pragma once
// One running app per user: the first start holds a lock file and listens on a local channel;
// a later start hands its message (a password-reset link, or nothing) to it and ends. The lock
// lives in the application data folder and the channel in a place only this user can reach; a
// later start also checks that the channel's other end runs as this user before it sends
// anything, so no other user can stand in for the running app and receive a link.
#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

class QLocalServer;

namespace orvane {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Role {
    Primary,    // this start runs the window and receives the others' messages
    Secondary,  // another start runs: hand the message over and end
    Alone,      // no guard could be set up (no usable folder or channel): run without one
  };

  explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  Role claim();

  // Secondary: hands one message to the running app and waits for its receipt. Tries again while
  // the running app may still be starting (its lock names this computer); false when it never
  // answered, or when the channel is not this user's (then nothing is sent).
  bool handOver(const QByteArray& message);

  // After a failed hand-over: Primary when the lock could be taken after all (it was released, or
  // it names another computer, where a run ended without releasing it: roaming application data),
  // else Alone.
  Role takeOver();

  // The local channel's name (a socket path on Unix, a pipe name on Windows); empty when this user
  // has no private place for one.
  const QString& channelName() const { return channel_; }

 signals:
  void received(const QByteArray& message);

 private:
  Role listen();
  void accept();
  bool lockNamesAnotherComputer() const;

  std::filesystem::path folder_;
  QString channel_;
  std::string channelProblem_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvane

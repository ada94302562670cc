#pragma once
// One running app per user: the first start holds a lock file and listens on a local channel;
// a later start hands its message (a password-reset link, or nothing) to it and ends. The lock
// and the channel live in a folder only this user can write (the application data folder), so
// two users of one computer never meet and no other user can stand in for the running app.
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
    Alone,      // no guard could be set up (no usable folder): run without one
  };

  explicit SingleInstance(const std::filesystem::path& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  Role claim();

  // Secondary: hands one message to the running app and waits for its receipt. Tries again while
  // the running app is still starting; false when it never answered.
  bool handOver(const QByteArray& message);

  // The local channel's name (a socket path on Unix, a pipe name on Windows).
  const QString& channelName() const { return channel_; }

 signals:
  void received(const QByteArray& message);

 private:
  void accept();

  std::filesystem::path folder_;
  QString channel_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace orvane

#include "app/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>
#include <system_error>

#include "app/reset_link.h"
#include "core/diagnostics.h"
#include "platform/platform.h"

namespace orvane {
namespace {
// A message is one line: a reset link at most, plus its line feed.
constexpr qsizetype kMaxMessageBytes = static_cast<qsizetype>(kMaxResetLinkBytes) + 1;
constexpr int kHandOverAttempts = 50;  // the running app may still be starting
const QByteArray kReceipt = "ok\n";
}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& folder, QObject* parent)
    : QObject(parent), folder_(folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (auto channel = platform::instanceChannel(folder_); channel.ok()) channel_ = channel.value();
  else channelProblem_ = channel.error();
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

SingleInstance::Role SingleInstance::claim() {
  lock_ = std::make_unique<QLockFile>(QString::fromStdString((folder_ / "instance.lock").string()));
  // Held for the app's whole life: never taken for stale because of its age, only when the
  // process that wrote it has gone.
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) {
    if (lock_->error() == QLockFile::LockFailedError) return Role::Secondary;
    writeDiagnosticLine("[instance] cannot use " + (folder_ / "instance.lock").string() + "; running without the guard");
    return Role::Alone;
  }
  return listen();
}

SingleInstance::Role SingleInstance::listen() {
  if (channel_.isEmpty()) {
    writeDiagnosticLine("[instance] no private channel (" + channelProblem_ + "); running without the guard");
    return Role::Alone;
  }
  // The lock is ours, so a channel left by an ended run is stale.
  QLocalServer::removeServer(channel_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(channel_)) {
    writeDiagnosticLine("[instance] cannot listen: " + server_->errorString().toStdString());
    return Role::Alone;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return Role::Primary;
}

bool SingleInstance::lockNamesAnotherComputer() const {
  qint64 pid = 0;
  QString host, app;
  return lock_ && lock_->getLockInfo(&pid, &host, &app) && !host.isEmpty() && host != QSysInfo::machineHostName();
}

SingleInstance::Role SingleInstance::takeOver() {
  if (!lock_) return Role::Alone;
  // A lock of another computer's run cannot be checked from here; nothing on this computer
  // answered for it, so that run is not here.
  if (lockNamesAnotherComputer()) lock_->removeStaleLockFile();
  if (!lock_->tryLock(0)) {
    writeDiagnosticLine("[instance] the lock stays taken; running without the guard");
    return Role::Alone;
  }
  return listen();
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!platform::channelPeerIsCurrentUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxMessageBytes) socket->abort();  // not one of ours
        return;
      }
      const QByteArray line = socket->readLine(kMaxMessageBytes + 1).chopped(1);
      socket->write(kReceipt);
      socket->disconnectFromServer();
      Q_EMIT received(line);
    });
  }
}

bool SingleInstance::handOver(const QByteArray& message) {
  if (channel_.isEmpty()) {
    writeDiagnosticLine("[instance] no private channel (" + channelProblem_ + "); nothing handed over");
    return false;
  }
  // A run of another computer never listens here: one try is enough.
  const int attempts = lockNamesAnotherComputer() ? 1 : kHandOverAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(channel_);
    if (socket.waitForConnected(1000)) {
      if (!platform::channelPeerIsCurrentUser(socket.socketDescriptor())) {
        writeDiagnosticLine("[instance] " + channel_.toStdString() + " is served by another user; nothing handed over");
        return false;
      }
      socket.write(message + '\n');
      if (!socket.waitForBytesWritten(5000)) return false;
      QByteArray answer;
      while (answer.size() < kReceipt.size() && socket.waitForReadyRead(5000)) answer += socket.readAll();
      return answer.startsWith(kReceipt);
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace orvane

#include "app/local_audio.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <memory>

namespace orvane {

void openRecordingLater(std::string path, std::vector<std::filesystem::path> recordingsFolders, QObject* receiver,
                        std::function<void(Result<AudioFile>&)> deliver) {
  // The receiver may go away meanwhile (the engine drops a job it no longer needs); the guard is
  // only read on the window's thread, where receivers live and die.
  QPointer<QObject> guard(receiver);
  QThreadPool::globalInstance()->start([path = std::move(path), folders = std::move(recordingsFolders), guard,
                                        deliver = std::move(deliver)] {
    auto opened = std::make_shared<Result<AudioFile>>(openRecording(path, folders));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, opened, deliver] {
          if (guard) deliver(*opened);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace orvane

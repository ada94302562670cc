#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::platform {

void hideConsoleWindow(QProcess& process) {
#ifdef _WIN32
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
    args->flags |= CREATE_NO_WINDOW;
  });
#else
  (void)process;
#endif
}

std::filesystem::path pathFromQt(const QString& text) {
#ifdef _WIN32
  return std::filesystem::path(text.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString pathToQt(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

std::filesystem::path downloadsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  return pathFromQt(folder);
}

QString instanceChannelName(const std::filesystem::path& folder) {
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256).toHex().left(16));
  const QString name = QString::fromLatin1(kAppIdentifier.data(), static_cast<qsizetype>(kAppIdentifier.size())) +
                       "-" + digest;
#ifdef _WIN32
  return name;
#else
  const QString inFolder = QString::fromStdString((folder / "instance.sock").string());
  if (inFolder.toLocal8Bit().size() < 100) return inFolder;  // sockaddr_un holds 108 bytes
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return (runtime.isEmpty() ? QDir::tempPath() : runtime) + "/" + name + ".sock";
#endif
}

}  // namespace orvane::platform

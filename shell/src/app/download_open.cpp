#include "app/download_open.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include "platform/platform.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
constexpr const char* kNoProgramForFile = "No program on this computer opens this kind of file.";
constexpr const char* kNoProgramForFolder = "No program on this computer opens folders.";

QUrl urlOf(const fs::path& path) { return QUrl::fromLocalFile(platform::pathToQt(path)); }

#if !defined(_WIN32) && !defined(__APPLE__)
// How long xdg-open is given to say whether the desktop has a program for the file. One that it
// runs in the foreground itself (a desktop without its own opener) is still running then, and is
// taken as opened.
constexpr int kOpenerAnswerMs = 2000;

// QDesktopServices only starts xdg-open and never hears that it found no program, so the shell
// runs it and reads its exit code. Without xdg-open the desktop services (a portal) are asked.
Result<void> openWithDesktop(const fs::path& path, const char* noProgram) {
  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({QString::fromUtf8(urlOf(path).toEncoded())});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  opener->start();
  if (!opener->waitForStarted(kOpenerAnswerMs)) {
    delete opener;
    if (QDesktopServices::openUrl(urlOf(path))) return {};
    return Failure{noProgram};
  }
  if (!opener->waitForFinished(kOpenerAnswerMs)) {
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    return {};
  }
  const bool opened = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
  opener->deleteLater();
  if (opened) return {};
  return Failure{noProgram};
}
#else
Result<void> openWithDesktop(const fs::path& path, const char* noProgram) {
  if (QDesktopServices::openUrl(urlOf(path))) return {};
  return Failure{noProgram};
}
#endif
}  // namespace

Result<void> DesktopDownloadedFiles::open(std::uint64_t id) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return file.failure();
  return openWithDesktop(file.value(), kNoProgramForFile);
}

Result<void> DesktopDownloadedFiles::showInFolder(std::uint64_t id) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return file.failure();
  if (platform::selectInFileManager(file.value())) return {};
  return openWithDesktop(file.value().parent_path(), kNoProgramForFolder);
}

}  // namespace orvane

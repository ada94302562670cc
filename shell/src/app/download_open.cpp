#include "app/download_open.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "platform/platform.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
constexpr const char* kNoProgramForFile = "No program on this computer opens this kind of file.";
constexpr const char* kNoProgramForFolder = "No program on this computer opens folders.";

QUrl urlOf(const fs::path& path) { return QUrl::fromLocalFile(platform::pathToQt(path)); }

Result<void> openWithDesktopServices(const QUrl& url, const char* noProgram) {
  if (QDesktopServices::openUrl(url)) return {};
  return Failure{noProgram};
}

#if !defined(_WIN32) && !defined(__APPLE__)
// How long xdg-open is given to say whether the desktop has a program for the file. One that it
// runs in the foreground itself (a desktop without its own opener) is still running then, and is
// taken as opened.
constexpr int kOpenerAnswerMs = 2000;

// QDesktopServices only starts xdg-open and never hears that it found no program, so the shell
// runs it and reads its exit code. Without xdg-open the desktop services (a portal) are asked.
// Nothing here waits: the answer comes from the process's signals or the timer, on the UI thread.
void openWithDesktop(const fs::path& path, const char* noProgram, DownloadedFiles::Answer answer) {
  const QUrl url = urlOf(path);
  auto* opener = new QProcess(QCoreApplication::instance());
  auto* answerBy = new QTimer(opener);
  answerBy->setSingleShot(true);
  // The first of exit, failure to start and the timer answers; the others find it answered.
  auto pending = std::make_shared<DownloadedFiles::Answer>(std::move(answer));
  auto settle = [pending](Result<void> outcome) {
    if (!*pending) return;
    DownloadedFiles::Answer once = std::move(*pending);
    *pending = nullptr;
    once(std::move(outcome));
  };
  QObject::connect(answerBy, &QTimer::timeout, opener, [settle] { settle({}); });
  QObject::connect(opener, &QProcess::finished, opener, [opener, settle, noProgram](int code, QProcess::ExitStatus status) {
    settle(status == QProcess::NormalExit && code == 0 ? Result<void>{} : Result<void>{Failure{noProgram}});
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, settle, url, noProgram](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // a crash still ends in `finished`
    settle(openWithDesktopServices(url, noProgram));
    opener->deleteLater();
  });
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({QString::fromUtf8(url.toEncoded())});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  answerBy->start(kOpenerAnswerMs);
  opener->start();
}
#else
void openWithDesktop(const fs::path& path, const char* noProgram, DownloadedFiles::Answer answer) {
  answer(openWithDesktopServices(urlOf(path), noProgram));
}
#endif
}  // namespace

void DesktopDownloadedFiles::open(std::uint64_t id, Answer answer) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return answer(file.failure());
  openWithDesktop(file.value(), kNoProgramForFile, std::move(answer));
}

void DesktopDownloadedFiles::showInFolder(std::uint64_t id, Answer answer) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return answer(file.failure());
  if (platform::selectInFileManager(file.value())) return answer({});
  openWithDesktop(file.value().parent_path(), kNoProgramForFolder, std::move(answer));
}

}  // namespace orvane

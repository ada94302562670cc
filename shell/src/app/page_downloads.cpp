#include "app/page_downloads.h"

#include <QWebEngineDownloadRequest>
#include <memory>
#include <system_error>

#include "app/download_ledger.h"
#include "app/download_open.h"
#include "platform/platform.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
DownloadEnd endOf(QWebEngineDownloadRequest::DownloadState state) {
  if (state == QWebEngineDownloadRequest::DownloadCompleted) return DownloadEnd::Completed;
  if (state == QWebEngineDownloadRequest::DownloadCancelled) return DownloadEnd::Cancelled;
  return DownloadEnd::Interrupted;
}
}  // namespace

std::shared_ptr<DownloadedFiles> savePageDownloads(QWebEngineProfile* profile, EventSink& events, QObject* owner) {
  auto ledger = std::make_shared<DownloadLedger>(events);
  QObject::connect(profile, &QWebEngineProfile::downloadRequested, owner, [ledger, owner](QWebEngineDownloadRequest* download) {
    const fs::path folder = platform::downloadsFolder();
    const auto started = ledger->begin(folder, download->suggestedFileName().toUtf8().toStdString());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      // Not accepted: the engine drops the download.
      ledger->finish(started.id, DownloadEnd::Interrupted,
                     "The Downloads folder " + platform::pathToQt(folder).toStdString() + " cannot be created: " + ec.message());
      return;
    }
    download->setDownloadDirectory(platform::pathToQt(started.path.parent_path()));
    download->setDownloadFileName(platform::pathToQt(started.path.filename()));
    const std::uint64_t id = started.id;
    QObject::connect(download, &QWebEngineDownloadRequest::isFinishedChanged, owner, [ledger, download, id] {
      if (!download->isFinished()) return;
      const fs::path written = platform::pathFromQt(download->downloadDirectory()) / platform::pathFromQt(download->downloadFileName());
      ledger->finish(id, endOf(download->state()), download->interruptReasonString().toUtf8().toStdString(), written);
    });
    download->accept();
  });
  return std::make_shared<DesktopDownloadedFiles>(ledger);
}

}  // namespace orvane

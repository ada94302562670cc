#include "app/download_open.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/platform.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {
std::string shown(const fs::path& path) { return platform::pathToQt(fs::path(path).make_preferred()).toStdString(); }

Result<void> openWithDesktop(const fs::path& path) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(platform::pathToQt(path)))) return {};
  return Failure{"No program could be started to open " + shown(path) + "."};
}
}  // namespace

Result<void> DesktopDownloadedFiles::open(std::uint64_t id) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return file.failure();
  return openWithDesktop(file.value());
}

Result<void> DesktopDownloadedFiles::showInFolder(std::uint64_t id) {
  const Result<fs::path> file = ledger_->completedFile(id);
  if (!file) return file.failure();
  if (platform::selectInFileManager(file.value())) return {};
  return openWithDesktop(file.value().parent_path());
}

}  // namespace orvane

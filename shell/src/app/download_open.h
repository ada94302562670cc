#pragma once
// Opens a file the page downloaded in this run, or its folder, with the desktop's handlers; the
// ledger decides which files qualify.
#include <memory>

#include "app/download_ledger.h"
#include "core/downloaded_files.h"

namespace orvane {

class DesktopDownloadedFiles : public DownloadedFiles {
 public:
  explicit DesktopDownloadedFiles(std::shared_ptr<const DownloadLedger> ledger) : ledger_(std::move(ledger)) {}

  void open(std::uint64_t id, Answer answer) override;
  void showInFolder(std::uint64_t id, Answer answer) override;

 private:
  std::shared_ptr<const DownloadLedger> ledger_;
};

}  // namespace orvane

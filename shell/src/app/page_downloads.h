#pragma once
// The page's downloads: saved into the user's Downloads folder under the suggested name, never
// over an existing file, and reported to the page (download_ledger.h).
#include <QObject>
#include <QWebEngineProfile>
#include <memory>

#include "core/downloaded_files.h"
#include "core/event_sink.h"

namespace orvane {

// Saves every download of `profile` and tells `events` about it, for as long as `owner` lives.
// Returns what the page may do with the files written (open them, show their folder).
std::shared_ptr<DownloadedFiles> savePageDownloads(QWebEngineProfile* profile, EventSink& events, QObject* owner);

}  // namespace orvane

#pragma once
// The page's window.print(): the system's print dialog, then the page as it prints (its print
// style sheet) on the chosen printer. The page hears `print-finished` when the job has been
// handed over, failed or was cancelled, so that it can take its print-only content away.
#include <QObject>
#include <QWebEngineView>

#include "core/event_sink.h"

namespace orvane {

inline constexpr const char* kPrintFinishedEvent = "print-finished";
// Test builds: set to a file path, every print goes to that PDF file without a dialog, as the
// dialog's "Print to file" would write it.
inline constexpr const char* kPrintToPdfVariable = "ORVANE_PRINT_TO_PDF";

// Handles the print requests of `view`'s page for as long as `owner` lives.
void printPageOnRequest(QWebEngineView& view, EventSink& events, QObject* owner);

}  // namespace orvane

#include "app/page_print.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <memory>

#include "core/diagnostics.h"

namespace orvane {
namespace {
// The page lays its print content out on A4 with its own margins.
QPageLayout a4WithoutMargins() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

// A printer set to print to a PDF file (the dialog's "Print to file"), or null.
QString pdfFileOf(const QPrinter& printer) {
  return printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
}

void tell(EventSink& events, const char* state, const std::string& error = {}) {
  EventPayload p;
  p["state"] = state;
  p["error"] = error;
  events.send(kPrintFinishedEvent, p);
}
}  // namespace

void printPageOnRequest(QWebEngineView& view, EventSink& events, QObject* owner) {
  // One job at a time; the printer must live until the engine has finished with it (printing
  // runs after print() has returned).
  struct Job {
    bool running = false;
    std::unique_ptr<QPrinter> printer;
    void end() {
      running = false;
      printer.reset();
    }
  };
  auto job = std::make_shared<Job>();
  QWebEngineView* v = &view;

  QObject::connect(v, &QWebEngineView::printFinished, owner, [job, &events](bool ok) {
    job->end();
    if (ok) tell(events, "printed");
    else tell(events, "failed", "The document could not be printed.");
  });
  QObject::connect(v, &QWebEngineView::pdfPrintingFinished, owner, [job, &events](const QString& path, bool ok) {
    job->end();
    if (ok) {
      tell(events, "printed");
    } else {
      writeDiagnosticLine("[print] could not write " + path.toStdString());
      tell(events, "failed", "The document could not be printed to " + path.toStdString() + ".");
    }
  });
  QObject::connect(v, &QWebEngineView::printRequested, owner, [v, job, &events] {
    if (job->running) return;  // the page's earlier job is still printing
    job->running = true;
    job->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    job->printer->setPageLayout(a4WithoutMargins());
    const QString testTarget = qEnvironmentVariable(kPrintToPdfVariable);
    if (!testTarget.isEmpty()) {
      job->printer->setOutputFormat(QPrinter::PdfFormat);
      job->printer->setOutputFileName(testTarget);
    } else {
      QPrintDialog dialog(job->printer.get(), v);
      if (dialog.exec() != QDialog::Accepted) {
        job->end();
        tell(events, "cancelled");
        return;
      }
    }
    // print() hands the engine's pages to the printer as images; a PDF file is written by the
    // engine itself instead, so that its text stays text (and the file small).
    const QString pdf = pdfFileOf(*job->printer);
    if (!pdf.isEmpty()) v->printToPdf(pdf, job->printer->pageLayout());
    else v->print(job->printer.get());
  });
}

}  // namespace orvane

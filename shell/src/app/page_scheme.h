#pragma once
// Serves the embedded page files from the shell's own origin, and recordings from the recordings
// folders (local-audio); nothing else is read from disk.
#include <QWebEngineUrlSchemeHandler>

namespace orvane {

// Must run before the application object exists.
void registerPageScheme();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace orvane

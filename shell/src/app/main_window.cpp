#include "app/main_window.h"

#include <QDesktopServices>
#include <QIcon>

#include "app/identity.h"

namespace orvane {
namespace {
bool opensExternally(const QUrl& url) {
  const QString s = url.scheme();
  return s == "http" || s == "https" || s == "mailto";
}

// Receives the first navigation of a window the page asked for, hands the address to the
// system browser and goes away; no second view is ever shown.
class ExternalLinkPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (opensExternally(url)) QDesktopServices::openUrl(url);
    deleteLater();
    return false;
  }
};
}  // namespace

bool AppPage::isAppUrl(const QUrl& url) {
  return url.scheme() == identity::kPageScheme && url.host() == identity::kPageHost;
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (isAppUrl(url)) return true;
  if (!isMainFrame) {
    // Frames the page builds itself (previews) carry no remote content.
    const QString s = url.scheme();
    return s == "about" || s == "data" || s == "blob";
  }
  if (type == NavigationTypeLinkClicked && opensExternally(url)) QDesktopServices::openUrl(url);
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

MainWindow::MainWindow(QWebEngineProfile* profile, QWidget* parent)
    : QWebEngineView(parent), page_(new AppPage(profile, this)) {
  setObjectName(identity::kWindowLabel);
  setWindowTitle(identity::kWindowTitle);
  QIcon icon;
  for (const char* f : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) icon.addFile(f);
  setWindowIcon(icon);
  setMinimumSize(identity::kWindowMinWidth, identity::kWindowMinHeight);
  resize(identity::kWindowWidth, identity::kWindowHeight);
  setPage(page_);
}

}  // namespace orvane

#pragma once
// The one window, `main`, and its page. The page never leaves the app's origin: other addresses
// open in the system browser, so no other document can reach the command bridge.
#include <QWebEnginePage>
#include <QWebEngineView>

namespace orvane {

class AppPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using QWebEnginePage::QWebEnginePage;

  static bool isAppUrl(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

class MainWindow : public QWebEngineView {
  Q_OBJECT
 public:
  explicit MainWindow(QWebEngineProfile* profile, QWidget* parent = nullptr);
  AppPage* appPage() const { return page_; }

 private:
  AppPage* page_;
};

}  // namespace orvane

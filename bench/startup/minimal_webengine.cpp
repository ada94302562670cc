// The start-up baseline: the least a Qt WebEngine program does to show an empty page.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1120, 760);
  view.setHtml(QStringLiteral("<!doctype html><html><head><title>empty</title></head><body></body></html>"));
  view.show();
  return app.exec();
}

#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "bridge/app_state.h"
#include "app/config_overrides.h"
#include "app/diagnostics.h"
#include "app/download_names.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "bridge/page_bridge.h"
#include "app/page_scheme.h"
#include "platform/platform.h"

namespace orvane {
namespace {

QWebEngineProfile* makeProfile(QObject* parent) {
  auto* profile = new QWebEngineProfile(QString::fromLatin1(identity::kPackageName), parent);
  // Local storage lives under the application data folder so that it survives restarts.
  if (auto dir = platform::appDataDir(); dir.ok()) {
    const QString base = QString::fromStdString((dir.path / "webview").string());
    profile->setPersistentStoragePath(base + "/storage");
    profile->setCachePath(base + "/cache");
  }
  profile->installUrlSchemeHandler(identity::kPageScheme, new PageSchemeHandler(profile));

  QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile, [](QWebEngineDownloadRequest* download) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    QDir().mkpath(folder);
    auto target = uniqueDownloadPath(folder.toStdString(), download->suggestedFileName().toStdString());
    download->setDownloadDirectory(QString::fromStdString(target.parent_path().string()));
    download->setDownloadFileName(QString::fromStdString(target.filename().string()));
    download->accept();
  });
  return profile;
}

void configurePage(AppPage* page, PageBridge* bridge, const nlohmann::json& config) {
  auto* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);

  // The page records nothing itself; the speech backend does.
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                   });

  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("orvaneShell"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);

  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("orvane-bridge"));
  bootstrap.setSourceCode(bridgeBootstrapScript(config));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  page->scripts().insert(bootstrap);
}

// The settings embedded by the build (an empty object when it embeds none).
std::string builtInSettings() {
  QFile file(QStringLiteral(":/settings/build.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

}  // namespace

int runShell(QApplication& app) {
  ConfigOverrides config = settingsInForce(builtInSettings(), qgetenv("ORVANE_CONFIG").constData());
  for (const QString& line : QString::fromStdString(config.problem).split('\n', Qt::SkipEmptyParts))
    writeDiagnosticLine("[config] " + line.toStdString());

  static AppState state;  // lives as long as the process: the backend handle is never released
  QWebEngineProfile* profile = makeProfile(&app);
  MainWindow window(profile);
  AppPage* page = window.appPage();
  auto* bridge = new PageBridge(state, [page] { return AppPage::isAppUrl(page->url()); }, page);
  configurePage(page, bridge, config.value);

  window.load(QUrl(QString::fromLatin1(identity::kPageEntry)));
  window.show();
  return app.exec();
}

}  // namespace orvane

#include "app/startup.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <memory>
#include <optional>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/config_overrides.h"
#include "app/engine_sandbox.h"
#include "app/page_downloads.h"
#include "app/page_print.h"
#include "app/identity.h"
#include "app/main_window.h"
#include "app/page_scheme.h"
#include "app/reset_link.h"
#include "app/reset_link_sender.h"
#include "app/single_instance.h"
#include "backend/app_state.h"
#include "bridge/page_bridge.h"
#include "core/diagnostics.h"
#include "platform/platform.h"

namespace orvane {
namespace {

QWebEngineProfile* makeProfile(QObject* parent) {
  auto* profile = new QWebEngineProfile(QString::fromLatin1(identity::kPackageName), parent);
  // Local storage lives under the application data folder so that it survives restarts.
  if (auto dir = platform::appDataDir(); dir.ok()) {
    const QString base = QString::fromStdString((dir.value() / "webview").string());
    profile->setPersistentStoragePath(base + "/storage");
    profile->setCachePath(base + "/cache");
  }
  profile->installUrlSchemeHandler(identity::kPageScheme, new PageSchemeHandler(profile));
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
  bootstrap.setSourceCode(bridgeBootstrapScript(config, identity::kPageOrigin));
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

// The reset link among the command-line arguments (the desktop passes it as the only one).
// Other arguments are ignored and logged without their text, which may hold a token.
std::optional<ResetLink> resetLinkFromArguments(const QStringList& arguments) {
  std::optional<ResetLink> found;
  for (const QString& argument : arguments.mid(1)) {
    const QByteArray text = argument.toUtf8();
    Result<ResetLink> link = parseResetLink(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!link)
      writeDiagnosticLine("[reset-link] ignoring a command-line argument that is not a password-reset link: " + link.error());
    else if (found)
      writeDiagnosticLine("[reset-link] ignoring a second password-reset link among the command-line arguments");
    else
      found = std::move(link).value();
  }
  return found;
}

// A message from a later start: bring the window forward and open the link it carries.
void takeHandOver(MainWindow& window, ResetLinkSender& links, const QByteArray& message) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
  if (message.isEmpty()) return;
  const auto link = parseResetLink(std::string_view(message.constData(), static_cast<std::size_t>(message.size())));
  if (!link) {
    writeDiagnosticLine("[reset-link] ignoring a handed-over message that is not a password-reset link: " + link.error());
    return;
  }
  links.send(link.value());
}

SandboxSwitches sandboxSwitches(const QApplication& app) {
  SandboxSwitches switches;
#ifndef _WIN32
  switches.runningAsRoot = ::geteuid() == 0;
#endif
  switches.disableSandboxSet = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
  switches.chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString();
  for (const QString& argument : app.arguments()) switches.arguments.push_back(argument.toStdString());
  return switches;
}

}  // namespace

int runShell(QApplication& app) {
  // The engine would end with exit status 1 anyway; this says why, before any window exists.
  if (const auto refusal = rootSandboxRefusal(sandboxSwitches(app))) {
    writeDiagnosticLine(*refusal);
    return 1;
  }
  const std::optional<ResetLink> link = resetLinkFromArguments(app.arguments());

  // One window per user: a later start hands its link over and ends.
  std::unique_ptr<SingleInstance> guard;
  if (auto dir = platform::appDataDir(); dir.ok()) {
    guard = std::make_unique<SingleInstance>(dir.value());
    if (guard->claim() == SingleInstance::Role::Secondary) {
      const QByteArray message = link ? QByteArray::fromStdString(resetPageAddress(*link)) : QByteArray();
      if (guard->handOver(message)) return 0;
      // A crash elsewhere, a hung run or a foreign channel must not keep the app from starting.
      writeDiagnosticLine(std::string("[instance] could not reach a running ") + identity::kProductName + "; starting anyway");
      guard->takeOver();
    }
  }

  ConfigOverrides config = settingsInForce(builtInSettings(), qgetenv("ORVANE_CONFIG").constData());
  for (const QString& line : QString::fromStdString(config.problem).split('\n', Qt::SkipEmptyParts))
    writeDiagnosticLine("[config] " + line.toStdString());
  for (const std::string& key : config.unknown)
    writeDiagnosticLine("[config] ORVANE_CONFIG: \"" + key + "\" is not a setting the app knows (a typo?)");

  // Who owns what, and the order of shutdown. Everything lives inside `app`; once the event loop
  // has returned it ends in this order:
  //  1. the page bridge closes: later events are dropped, and the commands still running off the
  //     UI thread (an install, a backend start) are cancelled and joined while the bridge and the
  //     state they use are whole;
  //  2. the backend host stops: backend processes are let go, never ended (their standard input
  //     closes), and their output is no longer relayed, so nothing is sent to the bridge any more;
  //  3. the window (a local) goes, with its page, whose children are the bridge and the channel;
  //  4. the state: the backend slot, then the host, whose thread has already ended;
  //  5. the profile, a child of the application, and the application itself (in main).
  AppState state;
  QWebEngineProfile* profile = makeProfile(&app);
  MainWindow window(profile);
  AppPage* page = window.appPage();
  auto* bridge = new PageBridge(state, [page] { return AppPage::isAppUrl(page->url()); }, page);
  configurePage(page, bridge, config.value);
  state.downloads = savePageDownloads(profile, *bridge, page);
  printPageOnRequest(window, *bridge, page);

  if (guard) {
    auto* links = new ResetLinkSender(page, bridge);
    QObject::connect(guard.get(), &SingleInstance::received, &window,
                     [&window, links](const QByteArray& message) { takeHandOver(window, *links, message); });
  }

  // Opened from a reset link: the page reads the link from its address at boot.
  const std::string address = link ? resetPageAddress(*link) : std::string(identity::kPageEntry);
  window.load(QUrl(QString::fromStdString(address)));
  window.show();
  const int code = app.exec();
  bridge->close();
  state.backendHost.stop();
  return code;
}

}  // namespace orvane

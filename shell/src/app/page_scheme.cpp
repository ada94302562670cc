#include "app/page_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <filesystem>
#include <vector>

#include "app/identity.h"
#include "app/local_audio.h"
#include "platform/backend_locations.h"

namespace orvane {

void registerPageScheme() {
  QWebEngineUrlScheme scheme(identity::kPageScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so the page counts as a secure context; CORS so the cloud client and module scripts
  // work; local access so the page reaches services on loopback (the emulator in tests).
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {
QByteArray mimeTypeFor(const QString& path) {
  if (path.endsWith(".html")) return "text/html";
  if (path.endsWith(".js") || path.endsWith(".mjs")) return "text/javascript";
  if (path.endsWith(".css")) return "text/css";
  if (path.endsWith(".png")) return "image/png";
  if (path.endsWith(".svg")) return "image/svg+xml";
  if (path.endsWith(".json")) return "application/json";
  if (path.endsWith(".wasm")) return "application/wasm";
  if (path.endsWith(".ttf")) return "font/ttf";
  return "application/octet-stream";
}

// Only the app's own page may ask; a page of any other origin gets nothing.
bool fromAppPage(const QWebEngineUrlRequestJob* job) {
  const QUrl from = job->initiator();
  return from.scheme() == identity::kPageScheme && from.host() == identity::kPageHost;
}

void replyText(QWebEngineUrlRequestJob* job, const std::string& text) {
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(text));
  job->reply("text/plain", body);
}

// A recording streamed from disk: the engine reads the file as it plays (on its own thread) and
// seeks it for range requests, so a long recording neither fills memory nor blocks the window. A
// file that will not be played is answered with its reason as text, which the page shows. The
// checks and the opening run on a pool thread: a slow disk must not hold the window either.
void serveLocalAudio(QWebEngineUrlRequestJob* job) {
  if (!fromAppPage(job)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = QUrlQuery(job->requestUrl()).queryItemValue("path", QUrl::FullyDecoded).toStdString();
  openRecordingLater(path, platform::appRecordingsFolders(), job, [job](Result<AudioFile>& opened) {
    if (!opened.ok()) {
      replyText(job, opened.error());
      return;
    }
    // QFile over the C file opened above: a path starting with ":" stays a path on disk.
    auto* file = new QFile(job);
    if (!file->open(opened.value().file.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      replyText(job, "Cannot read file: " + file->errorString().toStdString());
      return;
    }
    opened.value().file.release();  // now closed by the QFile
    job->reply("audio/wav", file);
  });
}

constexpr const char* kLocalAudioPath = "/local-audio";
}  // namespace

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != identity::kPageHost) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  QString path = url.path();
  if (path == kLocalAudioPath) {
    serveLocalAudio(job);
    return;
  }
  if (path.isEmpty() || path == "/") path = "/index.html";
  // Resource paths have no "..": QFile on ":/page" cannot leave the embedded tree.
  QFile file(":/page" + path);
  if (path.contains("..") || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  job->reply(mimeTypeFor(path), body);
}

}  // namespace orvane

/*
 * Carries calls from the page to the command dispatcher, and results and events back, through one
 * ordered outbox. Callers on any thread turn their value into JSON text and queue a delivery; the
 * UI thread then runs the deliveries, which emit the signals the page's script is connected to.
 * The outbox, its byte count and its two flags are shared between threads and guarded by one lock.
 * The script built at the end is the page's side: it pairs each settled call id with its pending
 * promise and hands events to their listeners.
 */
#include "bridge/page_bridge.h"

#include <QFile>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>
#include <chrono>

namespace orvane {
namespace {
// Arguments larger than this are refused before parsing; no command needs more.
constexpr qsizetype kMaxArgumentBytes = 64 * 1024 * 1024;

// A template because events keep their key order in ordered_json while command results are plain
// json.
template <typename Json>
QString toJsonText(const Json& value) {
  return QString::fromStdString(jsonTextForPage(value));
}
}  // namespace

PageBridge::PageBridge(AppState& state, OriginCheck isAppOrigin, QObject* parent)
    : QObject(parent), dispatcher_(state, *this), isAppOrigin_(std::move(isAppOrigin)) {}

PageBridge::~PageBridge() { close(); }

void PageBridge::close() {
  {
    std::lock_guard<std::mutex> guard(outboxLock_);
    closed_ = true;
    outbox_.clear();
    outboxBytes_ = 0;
  }
  outboxRoom_.notify_all();  // a sender waiting for room gives up
  // Comes after the wake-up and outside the lock: a worker blocked in post() needs both to get
  // out, and joining it here would otherwise never end.
  dispatcher_.stop();
}

// The limit is tested before the new text is added, so the outbox can overshoot it: with 31 MiB
// waiting, a 5 MiB event is still accepted and makes 36 MiB, and the next sender off the UI thread
// waits. A single text larger than the limit therefore still gets through.
void PageBridge::post(std::function<void()> fn, std::size_t bytes) {
  std::unique_lock<std::mutex> guard(outboxLock_);
  // A sender off the UI thread (the backend's output pump, the installer) waits while the page is
  // far behind, so a flooding backend is held back at its pipe rather than in memory.
  if (QThread::currentThread() != thread())
    outboxRoom_.wait(guard, [this] { return closed_ || outboxBytes_ < kOutboxBytes; });
  // Tested after the wait, since closing is one of the things that ends it.
  if (closed_) return;
  outbox_.push_back({std::move(fn), bytes});
  outboxBytes_ += bytes;
  // One pending drain is enough, as it goes on until the outbox is empty.
  if (drainQueued_) return;
  drainQueued_ = true;
  guard.unlock();
  // Always queued, also from the UI thread: events emitted while a command runs reach the page
  // before that command's result.
  QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

void PageBridge::drain() {
  // One slice at a time; the rest after the window has handled its input and timers.
  constexpr auto kSlice = std::chrono::milliseconds(4);
  const auto until = std::chrono::steady_clock::now() + kSlice;
  do {
    std::function<void()> deliver;
    {
      std::lock_guard<std::mutex> guard(outboxLock_);
      if (outbox_.empty()) {
        // Cleared under the same lock as the emptiness test, so a concurrent post() either has its
        // entry seen here or finds the flag down and schedules a new drain.
        drainQueued_ = false;
        return;
      }
      // Moved out so that it runs without the lock; a delivery that leads to another send() would
      // otherwise deadlock in post().
      deliver = std::move(outbox_.front().deliver);
      outboxBytes_ -= outbox_.front().bytes;
      outbox_.pop_front();
    }
    outboxRoom_.notify_all();
    deliver();
  } while (std::chrono::steady_clock::now() < until);
  // The flag stays set, so post() adds no second drain beside this one. If the outbox is already
  // empty, the next round just clears the flag.
  QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

// The JSON text is made on the caller's thread, which keeps that work off the UI thread for events
// sent by workers. Size counts two bytes per UTF-16 unit: 10 for the name and 90 for the payload
// make 200 bytes.
void PageBridge::send(const std::string& event, const EventPayload& payload) {
  QString name = QString::fromStdString(event);
  QString json = toJsonText(payload);
  const std::size_t bytes = static_cast<std::size_t>(name.size() + json.size()) * sizeof(QChar);
  post([this, name, json] { Q_EMIT shellEvent(name, json); }, bytes);
}

bool PageBridge::pageListens() const {
  return isSignalConnected(QMetaMethod::fromSignal(&PageBridge::shellEvent));
}

// Qt calls this for connections to other signals too, hence the comparison.
void PageBridge::connectNotify(const QMetaMethod& signal) {
  if (signal == QMetaMethod::fromSignal(&PageBridge::shellEvent)) Q_EMIT pageListening();
}

void PageBridge::invoke(int callId, const QString& name, const QString& argsJson) {
  // Captures by value because the dispatcher may call it after invoke() has returned. Refusals
  // below take the same path, so the page gets exactly one kind of answer.
  auto settle = [this, callId](Result<nlohmann::json> outcome) {
    const bool ok = outcome.ok();
    // An error is wrapped as a JSON string, so the page can parse both kinds of answer the same
    // way.
    QString json = ok ? toJsonText(outcome.value()) : toJsonText(nlohmann::json(outcome.error()));
    const std::size_t bytes = static_cast<std::size_t>(json.size()) * sizeof(QChar);
    post([this, callId, ok, json] { Q_EMIT settled(callId, ok, json); }, bytes);
  };
  if (!isAppOrigin_()) {
    settle(Failure{"Command " + name.toStdString() + " not allowed from this page"});
    return;
  }
  if (argsJson.size() > kMaxArgumentBytes) {
    settle(Failure{"Arguments of command " + name.toStdString() + " are too large"});
    return;
  }
  // With exceptions turned off, malformed text yields a discarded value, tested next.
  nlohmann::json args = nlohmann::json::parse(argsJson.toStdString(), nullptr, false);
  if (args.is_discarded()) {
    settle(Failure{"Arguments of command " + name.toStdString() + " are not valid JSON"});
    return;
  }
  dispatcher_.dispatch(name.toStdString(), args, settle);
}

QString bridgeBootstrapScript(const nlohmann::json& configOverrides, const char* pageOrigin) {
  QFile channelClient(":/qtwebchannel/qwebchannel.js");
  QString clientSource;
  if (channelClient.open(QIODevice::ReadOnly)) clientSource = QString::fromUtf8(channelClient.readAll());

  const QString config = QString::fromStdString(
      configOverrides.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));

  // Runs in the main frame only; a document of any other origin gets nothing.
  return QStringLiteral(R"JS(
(function () {
  'use strict';
  if (window.top !== window || location.origin !== '%1') return;
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;
  %2
  function deepFreeze(o) {
    if (o && typeof o === 'object') { Object.values(o).forEach(deepFreeze); Object.freeze(o); }
    return o;
  }
  Object.defineProperty(window, 'ORVANE_CONFIG', { value: deepFreeze(%3), enumerable: true });

  var nextCallId = 1;
  var pending = new Map();
  var listeners = new Map();
  var shellReady = new Promise(function (resolve) {
    new QWebChannel(transport, function (channel) {
      var shell = channel.objects.orvaneShell;
      shell.settled.connect(function (callId, ok, valueJson) {
        var call = pending.get(callId);
        if (!call) return;
        pending.delete(callId);
        var value = JSON.parse(valueJson);
        if (ok) call.resolve(value); else call.reject(value);
      });
      shell.shellEvent.connect(function (name, payloadJson) {
        var handlers = listeners.get(name);
        if (!handlers || handlers.size === 0) return;
        var payload = JSON.parse(payloadJson);
        Array.from(handlers).forEach(function (h) {
          try { h({ event: name, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
        });
      });
      resolve(shell);
    });
  });

  var bridge = {
    invoke: function (name, args) {
      return shellReady.then(function (shell) {
        return new Promise(function (resolve, reject) {
          var callId = nextCallId++;
          pending.set(callId, { resolve: resolve, reject: reject });
          var json;
          try { json = JSON.stringify(args === undefined ? {} : args); }
          catch (e) { pending.delete(callId); reject(String(e && e.message || e)); return; }
          shell.invoke(callId, String(name), json === undefined ? '{}' : json);
        });
      });
    },
    listen: function (event, handler) {
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      var entry = function (e) { handler(e); };
      listeners.get(name).add(entry);
      // Resolves once the channel is up, so events emitted after this reach the handler.
      return shellReady.then(function () {
        return function unlisten() { var s = listeners.get(name); if (s) s.delete(entry); };
      });
    },
  };
  Object.defineProperty(window, 'orvaneBridge', { value: Object.freeze(bridge), enumerable: true });
})();
)JS")
      .arg(QString::fromLatin1(pageOrigin), clientSource, config);
}

}  // namespace orvane

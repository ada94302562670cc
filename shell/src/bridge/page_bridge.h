#pragma once
// The command bridge between the page and the native commands, over a QWebChannel.
// The page sees one global, `orvaneBridge`, with invoke(name, args) and listen(event, handler).
#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatcher.h"
#include "core/event_sink.h"

namespace orvane {

// The object published on the channel. Results and events travel as JSON texts so that the
// page receives exactly the values the commands produced.
class PageBridge : public QObject, public EventSink {
  Q_OBJECT
 public:
  using OriginCheck = std::function<bool()>;
  PageBridge(AppState& state, OriginCheck isAppOrigin, QObject* parent = nullptr);
  ~PageBridge() override;

  // Closes the bridge: events and results sent later are dropped, and running commands are
  // cancelled and their threads joined while the bridge is still whole. Call on the UI thread,
  // before anything the commands use goes away; the destructor calls it too.
  void close();

  // Text waiting for the page beyond which a sender off the UI thread waits for the page to catch
  // up (the UI thread itself never waits).
  static constexpr std::size_t kOutboxBytes = std::size_t{32} << 20;

  // The page's invoke(): settles later through `settled` with the same call id.
  Q_INVOKABLE void invoke(int callId, const QString& name, const QString& argsJson);

  // EventSink: safe from any thread; events keep the order of the calls.
  void send(const std::string& event, const EventPayload& payload) override;

  // Whether the page's channel has subscribed to events; until then they are lost.
  bool pageListens() const;

 signals:
  void settled(int callId, bool ok, const QString& valueJson);
  void shellEvent(const QString& name, const QString& payloadJson);
  void pageListening();  // the page's channel subscribed to events

 protected:
  void connectNotify(const QMetaMethod& signal) override;

 private:
  void post(std::function<void()> fn, std::size_t bytes);
  void drain();

  CommandDispatcher dispatcher_;
  OriginCheck isAppOrigin_;

  // What waits for the UI thread, in the order it was sent. The UI thread takes it in short
  // slices, so a flood of events never holds the window for long.
  struct Outgoing {
    std::function<void()> deliver;
    std::size_t bytes;
  };
  std::mutex outboxLock_;
  std::condition_variable outboxRoom_;
  std::deque<Outgoing> outbox_;
  std::size_t outboxBytes_ = 0;
  bool drainQueued_ = false;
  bool closed_ = false;
};

// The script injected into the app's main frame before any page script: the channel client,
// the `orvaneBridge` global and the frozen `ORVANE_CONFIG` global. A document whose origin is not
// `pageOrigin` gets nothing.
QString bridgeBootstrapScript(const nlohmann::json& configOverrides, const char* pageOrigin);

}  // namespace orvane

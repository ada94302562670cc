#pragma once
// The command bridge between the page and the native commands, over a QWebChannel.
// The page sees one global, `orvaneBridge`, with invoke(name, args) and listen(event, handler).
#include <QObject>
#include <QString>
#include <functional>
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
  void post(std::function<void()> fn);

  CommandDispatcher dispatcher_;
  OriginCheck isAppOrigin_;
};

// The script injected into the app's main frame before any page script: the channel client,
// the `orvaneBridge` global and the frozen `ORVANE_CONFIG` global. A document whose origin is not
// `pageOrigin` gets nothing.
QString bridgeBootstrapScript(const nlohmann::json& configOverrides, const char* pageOrigin);

}  // namespace orvane

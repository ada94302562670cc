#include "app/reset_link_sender.h"

#include <QWebEnginePage>

#include "bridge/page_bridge.h"

namespace orvane {

ResetLinkSender::ResetLinkSender(QWebEnginePage* page, PageBridge* bridge) : QObject(page), bridge_(bridge) {
  connect(page, &QWebEnginePage::loadStarted, this, [this] { loaded_ = false; });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    loaded_ = ok;
    flush();
  });
  connect(bridge, &PageBridge::pageListening, this, &ResetLinkSender::flush, Qt::QueuedConnection);
}

void ResetLinkSender::send(const ResetLink& link) {
  held_ = link;
  flush();
}

void ResetLinkSender::flush() {
  if (!held_ || !loaded_ || !bridge_->pageListens()) return;
  EventPayload payload;
  payload["email"] = held_->email;
  payload["token"] = held_->token;
  held_.reset();
  bridge_->send(kResetLinkEvent, payload);
}

}  // namespace orvane

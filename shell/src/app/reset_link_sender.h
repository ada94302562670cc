#pragma once
// Hands password-reset links from later starts to the page once it listens: its scripts have run
// (its load finished) and its channel has subscribed to the shell's events. An event sent before
// is lost, so a link that comes while the page loads waits; the last one counts, as on the page.
#include <QObject>
#include <optional>

#include "app/reset_link.h"

class QWebEnginePage;

namespace orvane {

class PageBridge;

class ResetLinkSender : public QObject {
 public:
  ResetLinkSender(QWebEnginePage* page, PageBridge* bridge);  // owned by the page

  void send(const ResetLink& link);

 private:
  void flush();

  PageBridge* bridge_;
  bool loaded_ = false;
  std::optional<ResetLink> held_;
};

}  // namespace orvane

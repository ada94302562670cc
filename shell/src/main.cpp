/*
 * Registers the page scheme and the application's names before constructing the QApplication, then
 * hands control to runShell, whose return value becomes the process exit code.
 */
#include <QApplication>

#include "app/identity.h"
#include "app/page_scheme.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  orvane::registerPageScheme();  // schemes must be known before the application object exists
  QApplication::setApplicationName(orvane::identity::kProductName);
  QApplication::setApplicationVersion(orvane::identity::kVersion);
  QApplication::setOrganizationDomain(orvane::identity::kIdentifier);
  QApplication::setDesktopFileName(orvane::identity::kPackageName);
  QApplication app(argc, argv);
  return orvane::runShell(app);
}

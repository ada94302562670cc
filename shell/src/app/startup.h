#pragma once
class QApplication;

namespace orvane {
// Opens the window on the page and runs the event loop; returns the exit code.
int runShell(QApplication& app);
}

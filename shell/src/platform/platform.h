#pragma once
// Everything that differs between Windows and the other platforms stays behind these functions
// and those of paths.h.
#include "paths/paths.h"

class QProcess;

namespace orvane::platform {

// Keeps a started console program from opening a window (CREATE_NO_WINDOW on Windows; nothing elsewhere).
void hideConsoleWindow(QProcess& process);

}  // namespace orvane::platform

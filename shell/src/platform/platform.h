#pragma once
// Everything that differs between Windows and the other platforms stays behind these functions
// and those of paths.h.
#include <QString>
#include <filesystem>

#include "paths/paths.h"

class QProcess;

namespace orvane::platform {

// Keeps a started console program from opening a window (CREATE_NO_WINDOW on Windows; nothing elsewhere).
void hideConsoleWindow(QProcess& process);

// The user's Downloads folder, where the page's downloads are saved (the home folder when the
// system names none).
std::filesystem::path downloadsFolder();

// A path as Qt writes it, and back: UTF-16 on Windows, the file-name encoding elsewhere.
std::filesystem::path pathFromQt(const QString& text);
QString pathToQt(const std::filesystem::path& path);

// The single-instance channel for the user whose application data folder is `folder`. Unix: a
// socket file in that folder (only its user can create it there); when that path is too long for
// a socket address, one in $XDG_RUNTIME_DIR (else the temporary folder) named after a digest of
// the folder. Windows: a named pipe "com.brindlewick.app-<digest of the folder>"; the folder is
// per user, and the pipe is created for the current user only.
QString instanceChannelName(const std::filesystem::path& folder);

// The app is the handler of its link scheme ("orvane:", password-reset links). Linux: the desktop
// entry orvane-ai.desktop with MimeType=x-scheme-handler/orvane and Exec=orvane-ai %u, installed
// by `make install` (scripts/install.sh). Windows: the installer writes, per user,
//   HKCU\Software\Classes\orvane                      (Default) = "URL:Orvane AI"
//                                                      "URL Protocol" = ""
//   HKCU\Software\Classes\orvane\DefaultIcon          (Default) = "\"<install dir>\orvane-ai.exe\",0"
//   HKCU\Software\Classes\orvane\shell\open\command   (Default) = "\"<install dir>\orvane-ai.exe\" \"%1\""
// so the link arrives as the first command-line argument, exactly as on Linux.

}  // namespace orvane::platform

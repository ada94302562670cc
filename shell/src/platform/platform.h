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

// Opens the system's file manager on the file's folder with the file selected (Windows: explorer
// /select). False where the platform has no such way; the caller then opens the folder itself.
bool selectInFileManager(const std::filesystem::path& file);

// A path as Qt writes it, and back: UTF-16 on Windows, the file-name encoding elsewhere.
std::filesystem::path pathFromQt(const QString& text);
QString pathToQt(const std::filesystem::path& path);

// The single-instance channel of the user whose application data folder is `folder`, in a place
// no other user can reach. Unix: a socket in a folder only this user may enter: "channel" in
// `folder`; when that path is too long for a socket address, $XDG_RUNTIME_DIR, else
// "<temporary folder>/<app id>-<user id>" (made here; one that another user made or may enter is
// refused). Windows: the named pipe "<app id>-<user SID>-<digest of the folder>". Fails with
// the reason when no such place exists.
Result<QString> instanceChannel(const std::filesystem::path& folder);

// Whether the process at the other end of a connected instance channel runs as the current user
// (`descriptor`: QLocalSocket::socketDescriptor(), a socket on Unix, a pipe handle on Windows).
// False when it cannot be told.
bool channelPeerIsCurrentUser(qintptr descriptor);

// Unix: makes `folder` (its parent must exist) with room for this user only, or checks the
// existing one is a real folder of this user's that no one else may enter.
Result<void> ensurePrivateFolder(const std::filesystem::path& folder);

// The app is the handler of its link scheme ("orvane:", password-reset links). Linux: the desktop
// entry orvane-ai.desktop with MimeType=x-scheme-handler/orvane and Exec=orvane-ai %u, installed
// by `make install` (scripts/install.sh). Windows: the installer writes, per user,
//   HKCU\Software\Classes\orvane                      (Default) = "URL:Orvane AI"
//                                                      "URL Protocol" = ""
//   HKCU\Software\Classes\orvane\DefaultIcon          (Default) = "\"<install dir>\orvane-ai.exe\",0"
//   HKCU\Software\Classes\orvane\shell\open\command   (Default) = "\"<install dir>\orvane-ai.exe\" \"%1\""
// so the link arrives as the first command-line argument, exactly as on Linux.

}  // namespace orvane::platform

/*
 * Converts paths to and from Qt strings, starts the file manager, and names and guards the channel
 * by which instances of the app reach one another. On Unix instanceChannel relies on the
 * permissions of the folder holding the socket, which ensurePrivateFolder makes or checks; on
 * Windows the name carries the user's SID. channelPeerIsCurrentUser then compares the user at the
 * far end of an open connection with this process's own.
 */
#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include <vector>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace orvane::platform {

void hideConsoleWindow(QProcess& process) {
#ifdef _WIN32
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
    args->flags |= CREATE_NO_WINDOW;
  });
#else
  (void)process;
#endif
}

std::filesystem::path pathFromQt(const QString& text) {
#ifdef _WIN32
  return std::filesystem::path(text.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString pathToQt(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

bool selectInFileManager(const std::filesystem::path& file) {
#ifdef _WIN32
  // explorer takes "/select," and the quoted path as one argument, which QProcess would quote again.
  QProcess explorer;
  explorer.setProgram(QStringLiteral("explorer.exe"));
  // make_preferred works on a copy and turns C:/a/b.wav into C:\a\b.wav, giving the argument
  // /select,"C:\a\b.wav".
  explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(pathToQt(std::filesystem::path(file).make_preferred())));
  return explorer.startDetached();
#else
  (void)file;
  return false;
#endif
}

std::filesystem::path downloadsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  return pathFromQt(folder);
}

#ifdef _WIN32
namespace {
// The user a process runs as (its token's user SID).
struct UserSid {
  // Holds a TOKEN_USER whose Sid pointer leads into this same buffer, so the SID lives only as
  // long as the object. Moving keeps the heap block and the pointer valid; a copy would still
  // point into the original's buffer.
  std::vector<char> buffer;
  PSID sid() const { return buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid; }
};

UserSid tokenUser(HANDLE process) {
  UserSid user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.buffer.resize(size);
  // An empty buffer makes sid() null, which is how callers see that the user could not be read.
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.buffer.data(), size, &size)) user.buffer.clear();
  CloseHandle(token);
  return user;
}
}  // namespace
#endif

Result<void> ensurePrivateFolder(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
  return {};
#else
  const std::string name = folder.string();
  // An existing folder is not an error yet; the checks below decide, and they refuse a wrong mode
  // rather than change it.
  if (::mkdir(name.c_str(), 0700) != 0 && errno != EEXIST)
    return Failure{"cannot make " + name + ": " + std::strerror(errno)};
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a folder fails the next check instead of
  // passing for its target.
  if (::lstat(name.c_str(), &info) != 0) return Failure{"cannot check " + name + ": " + std::strerror(errno)};
  if (!S_ISDIR(info.st_mode)) return Failure{name + " is not a folder"};
  if (info.st_uid != ::geteuid()) return Failure{name + " belongs to another user"};
  // Mode 0750 gives 0750 & 077 = 050 and is refused; 0700 gives 0.
  if ((info.st_mode & 077) != 0) return Failure{name + " is open to other users"};
  return {};
#endif
}

Result<QString> instanceChannel(const std::filesystem::path& folder) {
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256).toHex().left(16));
  const QString app = QString::fromLatin1(kAppIdentifier.data(), static_cast<qsizetype>(kAppIdentifier.size()));
#ifdef _WIN32
  const UserSid user = tokenUser(GetCurrentProcess());
  LPWSTR sid = nullptr;
  if (!user.sid() || !ConvertSidToStringSidW(user.sid(), &sid)) return Failure{"the current user's SID is unknown"};
  const QString name = app + "-" + QString::fromWCharArray(sid) + "-" + digest;
  LocalFree(sid);
  return name;
#else
  // sockaddr_un holds 108 bytes, with the terminating zero.
  const auto fits = [](const std::filesystem::path& socket) { return socket.string().size() < 100; };
  std::filesystem::path channelFolder = folder / "channel";
  std::filesystem::path socket = channelFolder / "instance.sock";
  // The two names add 22 bytes, so a folder path of 77 bytes gives 99 and still fits, while one of
  // 78 falls back.
  if (!fits(socket)) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    channelFolder = runtime.isEmpty()
                        ? pathFromQt(QDir::tempPath()) / (std::string(kAppIdentifier) + "-" + std::to_string(::geteuid()))
                        : pathFromQt(runtime);
    // Several data folders may share this fallback folder, so the digest keeps their sockets
    // apart.
    socket = channelFolder / (app + "-" + digest + ".sock").toStdString();
    if (!fits(socket)) return Failure{"no folder for the channel has a short enough path"};
  }
  if (auto made = ensurePrivateFolder(channelFolder); !made) return made.failure();
  return pathToQt(socket);
#endif
}

bool channelPeerIsCurrentUser(qintptr descriptor) {
#ifdef _WIN32
  const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
  DWORD flags = 0;
  ULONG pid = 0;
  if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr)) return false;
  // The handle may be either end of the pipe, and the peer is the opposite one.
  const BOOL known = (flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &pid) : GetNamedPipeServerProcessId(pipe, &pid);
  if (!known) return false;
  const HANDLE peer = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!peer) return false;
  const UserSid theirs = tokenUser(peer);
  CloseHandle(peer);
  const UserSid ours = tokenUser(GetCurrentProcess());
  return theirs.sid() && ours.sid() && EqualSid(theirs.sid(), ours.sid());
#else
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
    return false;
  return peer.uid == ::geteuid();
#endif
}

}  // namespace orvane::platform

#include "files/audio_file.h"

#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files/local_paths.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

Failure refused(std::string why) { return {std::move(why)}; }

// Opens a file that was a regular file a moment ago, and refuses it when it has meanwhile become
// something else: without O_NONBLOCK, opening a FIFO put in its place would wait for ever. A path
// already resolved must not meet a link either: one put there meanwhile could lead anywhere.
FileHandle openRegularFile(const fs::path& file) {
#ifdef _WIN32
  return openFile(file, "rb");
#else
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FileHandle handle(::fdopen(fd, "rb"));
  if (!handle) ::close(fd);
  return handle;
#endif
}

// `file` is resolved (no links); `shown` is the path as the page gave it, for the messages.
Result<AudioFile> openWav(const fs::path& file, const std::string& shown) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return refused("File not found: " + shown);
  if (!fs::is_regular_file(st)) return refused("Not a file: " + shown);
  const std::uintmax_t bytes = fs::file_size(file, ec);
  if (ec) return refused("Cannot read file: " + ec.message());
  if (bytes == 0) return refused("Empty audio data");
  FileHandle in = openRegularFile(file);
  if (!in) return refused("Cannot read file: " + lastErrorText());
  char head[12] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, in.get());
  if (n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return refused("Not a WAV audio file");
  }
  std::rewind(in.get());
  return AudioFile{std::move(in), bytes};
}

}  // namespace

Result<AudioFile> openRecording(const std::string& path, const std::vector<fs::path>& recordingsFolders) {
  // A NUL would cut the path short and name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return refused("Invalid file path");
  if (!isLocalPath(path)) return refused("Not a local file: " + path);
  std::error_code ec;
  // Links followed and ".." resolved first, so neither can lead out of the recordings folders.
  const fs::path resolved = fs::canonical(pathFromUtf8(path), ec);
  if (ec) return refused("File not found: " + path);
  if (!insideAnyFolder(resolved, recordingsFolders)) return refused("Not a recording of this app: " + path);
  return openWav(resolved, path);
}

}  // namespace orvane

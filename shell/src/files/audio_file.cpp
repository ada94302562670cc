#include "files/audio_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvane {
namespace fs = std::filesystem;

namespace {
Failure refused(std::string why) { return {std::move(why)}; }
}  // namespace

Result<AudioFile> openWavFile(const std::string& path) {
  // A NUL would cut the path short and name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return refused("Invalid file path");
  const fs::path file(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (ec || !fs::exists(st)) return refused("File not found: " + path);
  if (!fs::is_regular_file(st)) return refused("Not a file: " + path);
  const std::uintmax_t bytes = fs::file_size(file, ec);
  if (ec) return refused("Cannot read file: " + ec.message());
  if (bytes == 0) return refused("Empty audio data");
  FileHandle in = openFile(file, "rb");
  if (!in) return refused("Cannot read file: " + lastErrorText());
  char head[12] = {};
  const std::size_t n = std::fread(head, 1, sizeof head, in.get());
  if (n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return refused("Not a WAV audio file");
  }
  std::rewind(in.get());
  return AudioFile{std::move(in), bytes};
}

}  // namespace orvane

#include "files/file_commands.h"

#include <QByteArray>
#include <filesystem>
#include <system_error>

#include "core/diagnostics.h"
#include "core/file_stream.h"
#include "core/utf8_text.h"
#include "files/audio_file.h"
#include "files/local_paths.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

Failure readFailure(const std::string& cause) { return {"Failed to read file: " + cause}; }

}  // namespace

Result<nlohmann::json> readFileBase64(const std::string& path, const std::vector<fs::path>& recordingsFolders) {
  // The same checks as local-audio: a local path that, links followed, lies inside a recordings
  // folder and names a regular WAV file; plain C files, never an embedded resource.
  Result<AudioFile> opened = openRecording(path, recordingsFolders);
  if (!opened) return readFailure(opened.error());
  FileHandle in = std::move(opened.value().file);
  QByteArray bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
    bytes.append(buffer, static_cast<qsizetype>(n));
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in.get())) return readFailure(lastErrorText());
  return bytes.toBase64().toStdString();
}

nlohmann::json existingPaths(const std::vector<std::string>& paths) {
  nlohmann::json kept = nlohmann::json::array();
  for (const std::string& path : paths) {
    if (utf8::trim(path).empty()) continue;
    if (path.find('\0') != std::string::npos) continue;  // cannot name any entry
    if (!isLocalPath(path)) continue;                     // never looked up: see isLocalPath
    std::error_code ec;
    if (fs::exists(pathFromUtf8(path), ec)) kept.push_back(path);  // exists() follows links
  }
  return kept;
}

void logToTerminal(const std::string& label, const std::string& text) {
  // One write, so no other diagnostic line lands inside the block.
  writeDiagnosticRaw("\n========== " + label + " ==========\n" + text + "\n\n");
}

}  // namespace orvane

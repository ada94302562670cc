#include "files/file_commands.h"

#include <QByteArray>
#include <filesystem>
#include <system_error>

#include "core/diagnostics.h"
#include "core/file_stream.h"
#include "core/utf8_text.h"
#include "files/local_paths.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

Failure readFailure(const std::string& cause) { return {"Failed to read file: " + cause}; }
constexpr const char* kNotLocalText = "Not a file on this computer";

}  // namespace

Result<nlohmann::json> readFileBase64(const std::string& path) {
  // A NUL would silently cut the path short and name another file.
  if (path.find('\0') != std::string::npos) return readFailure(std::make_error_code(std::errc::invalid_argument).message());
  // Looking a network path up already contacts its server; device paths are no files to read.
  if (!isLocalPath(path)) return readFailure(kNotLocalText);
  // Plain C files, never QFile: a path starting with ":" must name a file on disk, not one of
  // the shell's own embedded resources.
  const fs::path file = pathFromUtf8(path);
  std::error_code ec;
  // Opening a folder for reading succeeds on some systems; say what the reader would.
  if (fs::is_directory(file, ec)) return readFailure(std::make_error_code(std::errc::is_a_directory).message());
  FileHandle in = openFile(file, "rb");
  if (!in) return readFailure(lastErrorText());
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

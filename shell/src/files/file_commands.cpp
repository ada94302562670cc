#include "files/file_commands.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <filesystem>
#include <system_error>

#include "backend/utf8_text.h"
#include "app/diagnostics.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

QString qtPath(const std::string& path) { return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())); }

fs::path nativePath(const std::string& path) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

Outcome readFailure(const std::string& cause) { return Outcome::fail("Failed to read file: " + cause); }

}  // namespace

Outcome readFileBase64(const std::string& path) {
  // A NUL would silently cut the path short and name another file.
  if (path.find('\0') != std::string::npos) return readFailure(std::make_error_code(std::errc::invalid_argument).message());
  const QString name = qtPath(path);
  // Opening a folder for reading succeeds on some systems; say what the reader would.
  if (QFileInfo(name).isDir()) return readFailure(std::make_error_code(std::errc::is_a_directory).message());
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return readFailure(file.errorString().toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return readFailure(file.errorString().toStdString());
  return Outcome::ok(bytes.toBase64().toStdString());
}

nlohmann::json existingPaths(const std::vector<std::string>& paths) {
  nlohmann::json kept = nlohmann::json::array();
  for (const std::string& path : paths) {
    if (utf8::trim(path).empty()) continue;
    if (path.find('\0') != std::string::npos) continue;  // cannot name any entry
    std::error_code ec;
    if (fs::exists(nativePath(path), ec)) kept.push_back(path);  // exists() follows links
  }
  return kept;
}

void logToTerminal(const std::string& label, const std::string& text) {
  // One write, so no other diagnostic line lands inside the block.
  writeDiagnosticRaw("\n========== " + label + " ==========\n" + text + "\n\n");
}

}  // namespace orvane

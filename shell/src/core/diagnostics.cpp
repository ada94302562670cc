#include "core/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {
std::mutex& streamLock() {
  static std::mutex m;
  return m;
}
}  // namespace

void writeDiagnosticRaw(std::string_view bytes) {
  std::lock_guard<std::mutex> guard(streamLock());
  // With no usable standard error the write simply fails; callers never see it.
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void writeDiagnosticLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  writeDiagnosticRaw(text);
}

}  // namespace orvane

/*
 * Opens a C stream from a path; on Windows _wfopen needs the mode widened too.
 */
#include "platform/files.h"

#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace orvane::backend {

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(path.c_str(), widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace orvane::backend

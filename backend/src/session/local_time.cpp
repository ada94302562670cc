#include "session/local_time.h"

#include <cstdio>
#include <ctime>

namespace orvane::backend {
namespace {

std::tm localParts(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &t);
#else
  localtime_r(&t, &parts);
#endif
  return parts;
}

}  // namespace

std::string folderStamp(std::chrono::system_clock::time_point when) {
  const std::tm p = localParts(when);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday,
                p.tm_hour, p.tm_min, p.tm_sec);
  return text;
}

}  // namespace orvane::backend

#pragma once
// Local date and time texts: recording folder names.
#include <chrono>
#include <string>

namespace orvane::backend {

// "2026-12-15_07-30-12": sorts by time and is a valid file name everywhere.
std::string folderStamp(std::chrono::system_clock::time_point when);

}  // namespace orvane::backend

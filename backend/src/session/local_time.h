#pragma once
// Local date and time texts: the page's transcript stamp and recording folder names.
#include <chrono>
#include <string>

namespace orvane::backend {

// As the page's own stamps read (en-US): "12/15/2026, 7:30:12 AM".
std::string transcriptStamp(std::chrono::system_clock::time_point when);

// "2026-12-15_07-30-12": sorts by time and is a valid file name everywhere.
std::string folderStamp(std::chrono::system_clock::time_point when);

}  // namespace orvane::backend

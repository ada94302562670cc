#pragma once
// What the page may do with a file it downloaded during this run, named by the download's id
// (never by a path the page chooses). The window's layer carries it out with the desktop's
// handlers; the commands below it only pass the id on.
#include <cstdint>

#include "result/result.h"

namespace orvane {

class DownloadedFiles {
 public:
  virtual ~DownloadedFiles() = default;
  // Opens the file with the program the desktop uses for its type.
  virtual Result<void> open(std::uint64_t id) = 0;
  // Opens the folder holding the file (with the file selected where the platform can).
  virtual Result<void> showInFolder(std::uint64_t id) = 0;
};

}  // namespace orvane

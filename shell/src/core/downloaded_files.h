#pragma once
// What the page may do with a file it downloaded during this run, named by the download's id
// (never by a path the page chooses). The window's layer carries it out with the desktop's
// handlers; the commands below it only pass the id on.
#include <cstdint>
#include <functional>

#include "result/result.h"

namespace orvane {

class DownloadedFiles {
 public:
  // Called exactly once on the UI thread, before the call returns or later (when the desktop's
  // handler has answered): the caller never waits for a program.
  using Answer = std::function<void(Result<void>)>;

  virtual ~DownloadedFiles() = default;
  // Opens the file with the program the desktop uses for its type.
  virtual void open(std::uint64_t id, Answer answer) = 0;
  // Opens the folder holding the file (with the file selected where the platform can).
  virtual void showInFolder(std::uint64_t id, Answer answer) = 0;
};

}  // namespace orvane

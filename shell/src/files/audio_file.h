#pragma once
// Local recordings the page may play: a regular WAV file on disk, opened for streaming.
#include <cstdint>
#include <string>

#include "files/file_stream.h"

namespace orvane {

struct AudioFileOpen {
  FileHandle file;       // positioned at the start; empty on failure
  std::uintmax_t bytes = 0;
  std::string error;     // why the file is not played; empty on success
};

// Opens `path` (UTF-8) when it names a regular, non-empty file that starts like a WAV file
// (RIFF ... WAVE). Never an embedded resource, never a folder.
AudioFileOpen openWavFile(const std::string& path);

}  // namespace orvane

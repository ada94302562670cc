#pragma once
// Local recordings the page may play: a regular WAV file on disk, opened for streaming.
#include <cstdint>
#include <string>

#include "core/file_stream.h"
#include "result/result.h"

namespace orvane {

struct AudioFile {
  FileHandle file;  // positioned at the start
  std::uintmax_t bytes = 0;
};

// Opens `path` (UTF-8) when it names a regular, non-empty file that starts like a WAV file
// (RIFF ... WAVE). Never an embedded resource, never a folder. A failure says why the file is
// not played.
Result<AudioFile> openWavFile(const std::string& path);

}  // namespace orvane

#pragma once
// Local recordings the page may play: a regular WAV file on disk, opened for streaming.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "result/result.h"

namespace orvane {

struct AudioFile {
  FileHandle file;  // positioned at the start
  std::uintmax_t bytes = 0;
};

// Opens `path` (UTF-8) when it is a local path (see isLocalPath) that, with its links followed,
// lies inside one of `recordingsFolders` and names a regular, non-empty file that starts like a
// WAV file (RIFF ... WAVE). Never an embedded resource, never a folder. Refused paths are never
// opened, and neither is anything but a regular file (opening a FIFO would wait for a writer). A
// failure says why the file is not played.
Result<AudioFile> openRecording(const std::string& path, const std::vector<std::filesystem::path>& recordingsFolders);

}  // namespace orvane

#pragma once
// Recordings for the page's player, checked and opened off the window's thread.
#include <QObject>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/audio_file.h"

namespace orvane {

// openRecording on a pool thread, so a slow disk never holds the window; the outcome goes to
// `deliver` on the application's (window's) thread, and nowhere once `receiver` is gone.
void openRecordingLater(std::string path, std::vector<std::filesystem::path> recordingsFolders, QObject* receiver,
                        std::function<void(Result<AudioFile>&)> deliver);

}  // namespace orvane

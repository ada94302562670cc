#pragma once
// The messages the backend writes on its standard output, one JSON object per line, `type` first.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "capture/capture.h"

namespace orvane::backend {

using Message = nlohmann::ordered_json;

namespace msg {
Message plain(std::string_view type);  // backend_ready, model_loaded, recording_stopped
Message status(std::string_view text, std::string_view fg);
Message indeterminate(bool active);
Message progressError();
Message dialog(std::string_view type, std::string_view title, std::string_view message);  // warning, info, error
Message modelSelection(std::string_view model);
// What transcribes: its name (empty when nothing is configured) and whether model sizes matter.
Message engine(std::string_view name, bool modelSizes);
Message recordButton(bool enabled);
Message recordingStarted(std::string_view source, bool nativeCapture, std::string_view engine);
Message recordingFiles(const RecordingFiles& files);
Message texts(std::string_view type, std::string_view original, std::string_view medical);  // transcription_done
Message audioSourceInfo(std::string_view text);
// A segment transcribed while recording; `speaker` "clinician", "patient" or "".
Message transcriptionSegment(double startSeconds, double endSeconds, std::string_view speaker, std::string_view original,
                             std::string_view medical);
// The recording's transcript: its texts and `segments` (speakers/turns.h).
Message transcriptionDone(std::string_view original, std::string_view medical, const nlohmann::json& segments);
}  // namespace msg

// One compact JSON line with its line feed; invalid UTF-8 in texts becomes U+FFFD.
std::string toLine(const Message& message);

}  // namespace orvane::backend

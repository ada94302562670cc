#include "protocol/messages.h"

namespace orvane::backend::msg {

Message plain(std::string_view type) { return {{"type", type}}; }

Message status(std::string_view text, std::string_view fg) { return {{"type", "status"}, {"text", text}, {"fg", fg}}; }

Message indeterminate(bool active) { return {{"type", "progress"}, {"mode", "indeterminate"}, {"active", active}}; }

Message progressError() { return {{"type", "progress"}, {"mode", "error"}}; }

Message dialog(std::string_view type, std::string_view title, std::string_view message) {
  return {{"type", type}, {"title", title}, {"message", message}};
}

Message modelSelection(std::string_view model) { return {{"type", "model_selection"}, {"model", model}}; }

Message engine(std::string_view name, bool modelSizes) {
  return {{"type", "engine"}, {"name", name}, {"model_sizes", modelSizes}};
}

Message recordButton(bool enabled) { return {{"type", "record_button"}, {"enabled", enabled}}; }

Message recordingStarted(std::string_view source, bool nativeCapture, std::string_view engine) {
  return {{"type", "recording_started"}, {"source", source}, {"native_capture", nativeCapture}, {"capture_engine", engine}};
}

Message recordingFiles(const RecordingFiles& files) {
  return {{"type", "recording_files"},
          {"mixed_path", files.mixed.string()},
          {"system_path", files.system.string()},
          {"mic_path", files.mic.string()},
          {"duration_seconds", files.durationSeconds}};
}

Message texts(std::string_view type, std::string_view original, std::string_view medical) {
  return {{"type", type}, {"original", original}, {"medical", medical}};
}

Message audioSourceInfo(std::string_view text) { return {{"type", "audio_source_info"}, {"text", text}}; }

Message transcriptionSegment(double startSeconds, double endSeconds, std::string_view speaker, std::string_view original,
                             std::string_view medical) {
  return {{"type", "transcription_segment"}, {"start_seconds", startSeconds}, {"end_seconds", endSeconds},
          {"speaker", speaker}, {"original", original}, {"medical", medical}};
}

Message transcriptionDone(std::string_view original, std::string_view medical, const nlohmann::json& segments) {
  Message done = texts("transcription_done", original, medical);
  done["segments"] = Message(segments);
  return done;
}

}  // namespace orvane::backend::msg

namespace orvane::backend {

std::string toLine(const Message& message) {
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace orvane::backend

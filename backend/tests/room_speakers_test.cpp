// Who spoke in the room, end to end: one microphone of a private PulseAudio server hears a whole
// consultation (both voices mixed), the backend transcribes it with the built-in Whisper engine
// (tiny.en) and, after Stop, tells the two voices apart with the built-in diarization models; a
// dictation stays one voice and reads as before; missing or damaged models turn the labels off
// with a note, and the recording is still transcribed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "backend_process.h"
#include "capture/wav_writer.h"
#include "consultation_set.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace orvane::backend::testing {
namespace {

class RoomSpeakersTest : public ::testing::Test {
 protected:
  // Records from the microphone while `feed` plays into it, the diarization models named (or
  // not: empty paths); every message from the start to the transcript.
  std::vector<json> record(const fs::path& feed, const DiarizationSettings& models, const std::string& segmentSeconds = "12") {
    const fs::path english = whisperModelFolder("tiny.en");
    EXPECT_FALSE(english.empty()) << "the tiny.en export failed";
    if (english.empty()) return {};
    BackendUnderTest backend({{"XDG_DATA_HOME", (dir_.path() / "data").string()},
                              {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
                              {"PULSE_SERVER", server_.address()},
                              {"ORVANE_STT_ENGINE", ""},
                              {"ORVANE_STT_PROGRAM", ""},
                              {"ORVANE_STT_BASE_URL", ""},
                              {"ORVANE_WHISPER_MODEL_DIR", english.parent_path().string()},
                              {"ORVANE_DIARIZATION_SEGMENTATION_MODEL", models.segmentationModel.string()},
                              {"ORVANE_DIARIZATION_EMBEDDING_MODEL", models.embeddingModel.string()},
                              {"ORVANE_STT_SEGMENT_SECONDS", segmentSeconds}});
    std::vector<json> all;
    const auto keep = [&](const std::optional<std::vector<json>>& got) {
      if (got) all.insert(all.end(), got->begin(), got->end());
      return got.has_value();
    };
    if (!backend.started() || !keep(backend.untilType("audio_source_info")) ||
        !backend.send(R"({"action":"set_model","model":"tiny"})") || !keep(backend.untilType("status", "Model loaded — Ready")) ||
        !backend.send(R"({"action":"set_audio_source","source":"microphone"})") ||
        !keep(backend.untilType("audio_source_info")) || !backend.send(R"({"action":"toggle_recording"})") ||
        !keep(backend.untilType("recording_started"))) {
      ADD_FAILURE() << backend.log();
      return {};
    }
    EXPECT_EQ(server_.playIntoMic(feed).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!backend.send(R"({"action":"toggle_recording"})") ||
        !keep(backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; }, std::chrono::minutes(4))))
      ADD_FAILURE() << backend.log();
    return all;
  }

  static std::vector<json> dialogs(const std::vector<json>& messages, const std::string& title) {
    std::vector<json> found;
    for (const json& m : messages)
      if (m.contains("message") && m.value("title", "") == title) found.push_back(m);
    return found;
  }

  // A dictation's transcript: one voice, unprefixed, every segment the clinician's.
  static void expectDictation(const json& done) {
    const std::string original = done["original"];
    EXPECT_FALSE(original.empty());
    EXPECT_EQ(original.find('\n'), std::string::npos) << original;
    EXPECT_EQ(original.find("Speaker "), std::string::npos) << original;
    ASSERT_FALSE(done["segments"].empty());
    for (const json& s : done["segments"]) EXPECT_EQ(s["speaker"], "clinician");
  }

  fs::path librivoxClip() {
    const auto samples = librivoxSamples();
    EXPECT_FALSE(samples.empty()) << "install pocketsphinx-testdata";
    return samples.empty() ? fs::path() : samples.front().wav;
  }

  TempFolder dir_;
  PrivatePulseServer server_{true};
};

TEST_F(RoomSpeakersTest, TwoVoicesInOneMicrophoneAreTwoSpeakers) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  const auto models = diarizationModels();
  ASSERT_FALSE(models.segmentationModel.empty()) << "backend/models/diarization-models.sh failed";
  // The first visit's turns up to 40 seconds, in the two Piper voices.
  const auto set = piperSet();
  ASSERT_FALSE(set.empty()) << "tests/data/consultations/synthesise.sh failed";
  Consultation visit = set.front();
  while (visit.turns.size() > 4 && visit.turns.back().end > 40) visit.turns.pop_back();
  auto mix = mixOf(visit.clinician, visit.patient);
  mix.resize(std::min(mix.size(), static_cast<std::size_t>((visit.turns.back().end + 0.3) * kRate)));
  {
    WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(dir_.path() / "room.wav", error) && writer.append(mix, error) && writer.close(error)) << error;
  }
  // Short segments, as a turn of a consultation is a few seconds.
  const auto messages = record(dir_.path() / "room.wav", models, "6");
  const auto done = ofType(messages, "transcription_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(dialogs(messages, "Speaker labels in the room").empty());

  // Each voice is one of the script's roles, by the time they share; the recording starts a
  // moment before the feed, which a shift of the reference turns allows for.
  const auto files = ofType(messages, "recording_files");
  ASSERT_EQ(files.size(), 1u);
  const auto recorded = readWav(files[0]["mic_path"].get<std::string>()).samples;
  const double offset = static_cast<double>(recorded.size()) / kRate - static_cast<double>(mix.size()) / kRate - 0.5;
  std::map<std::string, std::map<Speaker, double>> shared;
  double total = 0;
  for (const json& s : done[0]["segments"]) {
    if (s["speaker"] == "") continue;  // a stretch of silence at the end
    const double start = s["start_seconds"].get<double>() - offset, end = s["end_seconds"].get<double>() - offset;
    for (const Turn& turn : visit.turns) {
      const double both = std::min(end, turn.end) - std::max(start, turn.start);
      if (both > 0) shared[s["speaker"].get<std::string>()][turn.speaker] += both, total += both;
    }
  }
  ASSERT_EQ(shared.size(), 2u) << done[0].dump();
  ASSERT_TRUE(shared.count("speaker_1") && shared.count("speaker_2")) << done[0].dump();
  const auto roleOf = [&](const std::string& name) {
    const auto& by = shared[name];
    return by.count(Speaker::Clinician) && (!by.count(Speaker::Patient) || by.at(Speaker::Clinician) >= by.at(Speaker::Patient))
               ? Speaker::Clinician
               : Speaker::Patient;
  };
  EXPECT_NE(roleOf("speaker_1"), roleOf("speaker_2"));
  EXPECT_EQ(roleOf("speaker_1"), visit.turns.front().speaker) << "speaker_1 is who spoke first";
  const double right = shared["speaker_1"][roleOf("speaker_1")] + shared["speaker_2"][roleOf("speaker_2")];
  std::printf("segment time labelled with its role: %.1f%%\n", 100 * right / total);
  // Segments are cut at pauses while recording, so one may hold the end of one turn and the
  // start of the next.
  EXPECT_GE(right / total, 0.85);  // measured 92 %

  // The text is the dialogue: each line one speaker's, prefixed.
  const std::string original = done[0]["original"];
  std::size_t lines = 0;
  for (std::size_t at = 0; at <= original.size(); ++lines) {
    const auto end = std::min(original.find('\n', at), original.size());
    const std::string line = original.substr(at, end - at);
    EXPECT_TRUE(line.rfind("Speaker 1: ", 0) == 0 || line.rfind("Speaker 2: ", 0) == 0 || line.find("Silence") != std::string::npos)
        << line;
    at = end + 1;
  }
  EXPECT_GE(lines, 3u) << original;
  // Live, nobody is named: the voices are known only at Stop.
  const auto live = ofType(messages, "transcription_segment");
  ASSERT_FALSE(live.empty());
  for (const json& s : live) EXPECT_EQ(s["speaker"], "");
}

TEST_F(RoomSpeakersTest, OneVoiceReadsAsADictation) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  const auto models = diarizationModels();
  ASSERT_FALSE(models.segmentationModel.empty()) << "backend/models/diarization-models.sh failed";
  const auto messages = record(librivoxClip(), models);
  const auto done = ofType(messages, "transcription_done");
  ASSERT_EQ(done.size(), 1u);
  expectDictation(done[0]);
  EXPECT_TRUE(dialogs(messages, "Speaker labels in the room").empty());
}

TEST_F(RoomSpeakersTest, MissingModelsTurnTheLabelsOffWithANote) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  DiarizationSettings absent;
  absent.segmentationModel = dir_.path() / "none" / "segmentation.onnx";
  absent.embeddingModel = dir_.path() / "none" / "embedding.onnx";
  const auto messages = record(librivoxClip(), absent);
  const auto done = ofType(messages, "transcription_done");
  ASSERT_EQ(done.size(), 1u);
  expectDictation(done[0]);
  for (const json& s : ofType(messages, "transcription_segment")) EXPECT_EQ(s["speaker"], "clinician");
  const auto notes = dialogs(messages, "Speaker labels in the room");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["type"], "info");
  const std::string text = notes[0]["message"];
  EXPECT_EQ(text.rfind("Speaker labels in the room are off: the segmentation model ", 0), 0u) << text;
  EXPECT_NE(text.find("is missing"), std::string::npos) << text;
}

TEST_F(RoomSpeakersTest, ADamagedModelIsAClearErrorAndTheRecordingIsStillTranscribed) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  auto damaged = diarizationModels();
  ASSERT_FALSE(damaged.segmentationModel.empty()) << "backend/models/diarization-models.sh failed";
  damaged.embeddingModel = dir_.path() / "embedding.onnx";
  std::ofstream(damaged.embeddingModel) << "not an ONNX model";
  const auto messages = record(librivoxClip(), damaged);
  const auto done = ofType(messages, "transcription_done");
  ASSERT_EQ(done.size(), 1u);
  expectDictation(done[0]);
  const auto notes = dialogs(messages, "Speaker labels in the room");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["type"], "warning");
  const std::string text = notes[0]["message"];
  EXPECT_NE(text.find("Speaker labels in the room are off for this recording: the diarization models could not be used"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("It is transcribed without them."), std::string::npos) << text;
}

}  // namespace
}  // namespace orvane::backend::testing

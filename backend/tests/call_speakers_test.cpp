// Who spoke, end to end: a consultation played as a call through a private PulseAudio server
// (the clinician into the microphone with the patient's echo at -20 dB, the patient into the
// system output, both talking at once for a moment) and transcribed by the backend with the
// built-in Whisper engine (tiny.en) in short segments; and a dictation, which reads as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "backend_process.h"
#include "capture/wav_writer.h"
#include "consultation_set.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "whisper_models.h"

namespace orvane::backend::testing {
namespace {

// The first 20 ms frame louder than -45 dBFS, in seconds; -1 when none is.
double firstVoice(const std::vector<std::int16_t>& samples) {
  for (std::size_t at = 0; at + 320 <= samples.size(); at += 320) {
    double sum = 0;
    for (std::size_t i = at; i < at + 320; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    if (10 * std::log10(sum / 320 / (32768.0 * 32768.0) + 1e-12) > -45) return static_cast<double>(at) / kRate;
  }
  return -1;
}

void writeSamples(const fs::path& file, std::span<const std::int16_t> samples) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(file, error) && writer.append(samples, error) && writer.close(error)) << error;
}

class CallSpeakersTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const fs::path& models) const {
    return {{"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"ORVANE_BACKEND_CONFIG", (dir_.path() / "backend.json").string()},
            {"PULSE_SERVER", server_.address()},
            {"ORVANE_STT_ENGINE", ""},
            {"ORVANE_STT_PROGRAM", ""},
            {"ORVANE_STT_BASE_URL", ""},
            {"ORVANE_WHISPER_MODEL_DIR", models.string()},
            {"ORVANE_STT_SEGMENT_SECONDS", "12"}};
  }

  // Records while `play` plays, with the source chosen; every message from Stop to the transcript.
  std::vector<json> record(const std::string& source, const std::function<void()>& play) {
    const fs::path english = whisperModelFolder("tiny.en");
    EXPECT_FALSE(english.empty()) << "the tiny.en export failed";
    if (english.empty()) return {};
    BackendUnderTest backend(env(english.parent_path()));
    std::vector<json> all;
    const auto keep = [&](const std::optional<std::vector<json>>& got) {
      if (got) all.insert(all.end(), got->begin(), got->end());
      return got.has_value();
    };
    if (!backend.started() || !keep(backend.untilType("audio_source_info")) ||
        !backend.send(R"({"action":"set_model","model":"tiny"})") || !keep(backend.untilType("status", "Model loaded — Ready")) ||
        !backend.send(R"({"action":"set_audio_source","source":")" + source + "\"}") ||
        !keep(backend.untilType("audio_source_info")) || !backend.send(R"({"action":"toggle_recording"})") ||
        !keep(backend.untilType("recording_started"))) {
      ADD_FAILURE() << backend.log();
      return {};
    }
    play();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    all.clear();
    if (!backend.send(R"({"action":"toggle_recording"})") ||
        !keep(backend.until([](const json& m) { return m.value("type", "") == "transcription_done"; }, std::chrono::minutes(3))))
      ADD_FAILURE() << backend.log();
    return all;
  }

  TempFolder dir_;
  PrivatePulseServer server_{true};
};

TEST_F(CallSpeakersTest, EveryTurnOfACallIsLabelledWithItsSpeaker) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  // The visit whose clinician and patient talk at once for a moment, up to the end of that.
  const auto& set = consultations();
  const auto visit = std::find_if(set.begin(), set.end(), [](const Consultation& c) {
    return std::adjacent_find(c.turns.begin(), c.turns.end(),
                              [](const Turn& a, const Turn& b) { return b.start < a.end; }) != c.turns.end();
  });
  const Consultation& call = visit == set.end() ? set.front() : *visit;
  std::vector<Turn> turns;
  for (const Turn& turn : call.turns) {
    turns.push_back(turn);
    if (turns.size() >= 2 && turns[turns.size() - 1].start < turns[turns.size() - 2].end) break;
  }
  const auto length = std::min(call.clinician.size(), static_cast<std::size_t>((turns.back().end + 0.3) * kRate));
  const std::vector<std::int16_t> clinician(call.clinician.begin(), call.clinician.begin() + length);
  const std::vector<std::int16_t> patient(call.patient.begin(), call.patient.begin() + length);
  const std::vector<std::int16_t> mic = withEcho(clinician, patient);
  writeSamples(dir_.path() / "mic-feed.wav", mic);
  writeSamples(dir_.path() / "far-end.wav", patient);

  const auto messages = record("system+mic", [&] {
    Child intoMic = server_.playIntoMic(dir_.path() / "mic-feed.wav");
    Child farEnd = server_.play(dir_.path() / "far-end.wav");
    EXPECT_EQ(intoMic.wait(), 0);
    EXPECT_EQ(farEnd.wait(), 0);
  });
  const auto done = ofType(messages, "transcription_done");
  const auto files = ofType(messages, "recording_files");
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(files.size(), 1u);

  // The recording's timeline against the call's: where the microphone first hears the clinician.
  const double offset = firstVoice(readWav(files[0]["mic_path"].get<std::string>()).samples) - firstVoice(mic);
  std::vector<SpeakerSegment> parts;
  double last = 0;
  for (const json& s : done[0]["segments"]) {
    const double start = s["start_seconds"].get<double>(), end = s["end_seconds"].get<double>();
    EXPECT_GE(start, last - 0.001);
    EXPECT_GT(end, start);
    last = end;
    EXPECT_FALSE(s["original"].get<std::string>().empty());
    EXPECT_TRUE(s["medical"].is_string());
    parts.push_back({start - offset, end - offset, speakerNamed(s["speaker"].get<std::string>()), 0});
  }
  const double right = accuracy(parts, turns);
  std::printf("turn time labelled right: %.1f%% of %zu turns (%.1f s, offset %.2f s)\n", right * 100, turns.size(),
              static_cast<double>(length) / kRate, offset);
  EXPECT_GE(right, 0.95);
  // Every turn has its speaker at its middle.
  for (const Turn& turn : turns)
    EXPECT_EQ(speakerAt(parts, (turn.start + turn.end) / 2), turn.speaker) << "the turn at " << turn.start << " s";

  // The texts are the dialogue: a line per turn, each with its speaker, the segments' texts in order.
  const std::string original = done[0]["original"], medical = done[0]["medical"];
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= original.size();) {
    const auto end = std::min(original.find('\n', at), original.size());
    lines.push_back(original.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_GE(lines.size(), turns.size() - 2) << original;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool clinicianLine = lines[i].rfind("Clinician: ", 0) == 0, patientLine = lines[i].rfind("Patient: ", 0) == 0;
    EXPECT_TRUE(clinicianLine || patientLine) << lines[i];
    if (i > 0) EXPECT_NE(clinicianLine, lines[i - 1].rfind("Clinician: ", 0) == 0) << "two lines of one turn: " << original;
  }
  EXPECT_EQ(std::count(medical.begin(), medical.end(), '\n'), std::count(original.begin(), original.end(), '\n'));

  // Live, each segment said who spoke in it, and both spoke.
  const auto live = ofType(messages, "transcription_segment");
  ASSERT_FALSE(live.empty());
  std::set<std::string> speakers;
  for (const json& s : live) speakers.insert(s["speaker"].get<std::string>());
  EXPECT_EQ(speakers, (std::set<std::string>{"clinician", "patient"}));
}

TEST_F(CallSpeakersTest, ADictationReadsAsBefore) {
  ASSERT_TRUE(server_.ready()) << "the private PulseAudio server did not start";
  const auto samples = librivoxSamples();
  ASSERT_FALSE(samples.empty()) << "install pocketsphinx-testdata";
  const auto messages = record("microphone", [&] { EXPECT_EQ(server_.playIntoMic(samples.front().wav).wait(), 0); });
  const auto done = ofType(messages, "transcription_done");
  ASSERT_EQ(done.size(), 1u);
  const std::string original = done[0]["original"];
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(original.find('\n'), std::string::npos) << original;
  EXPECT_EQ(original.find("Clinician:"), std::string::npos) << original;
  ASSERT_FALSE(done[0]["segments"].empty());
  for (const json& s : done[0]["segments"]) EXPECT_EQ(s["speaker"], "clinician");
  for (const json& s : ofType(messages, "transcription_segment")) EXPECT_EQ(s["speaker"], "clinician");
}

}  // namespace
}  // namespace orvane::backend::testing

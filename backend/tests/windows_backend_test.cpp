// The Windows build of the backend (`make windows-backend`, build-windows/bin) under Wine: the
// program spoken to over its pipes as the shell does, recording through WASAPI (which Wine runs
// on the private PulseAudio server of the capture tests) and transcribing with a Windows program;
// and its engines and the model fetch run directly by engine_probe.exe and model_probe.exe. Skipped, saying why, without Wine or that
// build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "backend_process.h"
#include "capture/wav_writer.h"
#include "consultation_set.h"
#include "engines/sherpa_diarizer.h"
#include "hub_double.h"
#include "platform/process.h"
#include "pulse_server.h"
#include "speech_corpus.h"
#include "transcription_double.h"
#include "wav_file.h"
#include "whisper_models.h"

namespace orvane::backend::testing {
namespace {
namespace fs = std::filesystem;

const fs::path kWindowsBuild = ORVANE_WINDOWS_BACKEND_DIR;
const std::string kKey = "sk-wine-0123456789secret";

// Z: is the Linux root in a Wine prefix.
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

fs::path prefixDir() { return fs::path(ORVANE_BINARY_DIR) / "windows-tests" / "wine-prefix"; }

// A path the Windows program gave, on drive C: (the prefix's drive_c) or Z:.
fs::path linuxPath(std::string windows) {
  std::replace(windows.begin(), windows.end(), '\\', '/');
  if (windows.rfind("Z:", 0) == 0) return windows.substr(2);
  if (windows.rfind("C:", 0) == 0 || windows.rfind("c:", 0) == 0) return prefixDir().string() + "/drive_c" + windows.substr(2);
  return windows;
}

// A prefix of the build's own, no offer to install Mono or Gecko, no window, UTF-8 for the
// environment's and the command line's text, and quiet.
const std::map<std::string, std::string>& wineEnvironment() {
  static const std::map<std::string, std::string> vars = {
      {"WINEPREFIX", prefixDir().string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="},
      {"DISPLAY", ""},  {"WAYLAND_DISPLAY", ""}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  return vars;
}

// wineboot makes the prefix once per build (Wine's first start takes a minute or so); the test
// processes share it, one making it while the others wait.
std::string preparePrefix() {
  std::error_code ec;
  fs::create_directories(prefixDir().parent_path(), ec);
  const int lock = ::open((prefixDir().parent_path() / "prefix.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return "the Wine prefix's lock cannot be taken";
  std::string problem;
  const fs::path made = prefixDir() / "made-by-wineboot";
  if (!fs::exists(made, ec)) {
    fs::remove_all(prefixDir(), ec);
    const ProcessOutcome boot = runProcess({findProgram("wineboot"), {"-i"}, std::chrono::seconds(300)}, {});
    if (!boot.startError.empty() || boot.timedOut || boot.exitCode != 0)
      problem = "wineboot -i did not make the prefix: " + boot.startError + (boot.timedOut ? " (timed out)" : "") +
                " exit " + std::to_string(boot.exitCode) + " " + boot.errTail;
    else std::ofstream(made) << "\n";
  }
  ::close(lock);
  return problem;
}

class WindowsBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWindowsBuild / "python_backend.exe"))
      GTEST_SKIP() << "no Windows build in " << kWindowsBuild << " (make windows-backend)";
    wine_ = findProgram("wine");
    if (wine_.empty()) GTEST_SKIP() << "Wine is not installed (scripts/setup.sh windows installs it)";
    for (const auto& [name, value] : wineEnvironment())
      value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
    const std::string problem = preparePrefix();
    ASSERT_TRUE(problem.empty()) << problem;
    // A folder name outside ASCII, with a space: paths must survive the trip through UTF-16.
    folder_ = dir_.path() / "Praxis Müller";
    fs::create_directories(folder_);
    fs::copy_file(kWindowsBuild / "stt_test_program.exe", folder_ / "stt_test_program.exe");
    wav_ = folder_ / "mixed.wav";
    wavBytes_ = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(3000, '\x07');
    std::ofstream(wav_, std::ios::binary) << wavBytes_;
  }

  // The backend under Wine with this configuration file, no engine set by the environment and,
  // unless `extra` names one, no audio server.
  std::unique_ptr<BackendUnderTest> startBackend(const std::string& config,
                                                 std::map<std::string, std::string> extra = {}) {
    std::ofstream(folder_ / "backend.json") << config;
    std::map<std::string, std::string> env = {
        {"ORVANE_BACKEND_CONFIG", windowsPath(folder_ / "backend.json")},
        {"ORVANE_STT_ENGINE", ""}, {"ORVANE_STT_PROGRAM", ""}, {"ORVANE_STT_BASE_URL", ""},
        {"ORVANE_STT_API_KEY", ""}, {"OPENAI_API_KEY", ""}, {"ORVANE_POCKETSPHINX_MODEL_DIR", ""},
        {"PULSE_SERVER", "unix:/nonexistent/pulse"},
    };
    env.insert(wineEnvironment().begin(), wineEnvironment().end());
    for (auto& [name, value] : extra) env[name] = value;
    return std::make_unique<BackendUnderTest>(env, std::vector<std::string>{
                                                       wine_.string(), (kWindowsBuild / "python_backend.exe").string()});
  }

  // Its start-up messages, which end with the capture error; Wine's first start may be slow.
  static std::vector<json> startUp(BackendUnderTest& backend) {
    EXPECT_TRUE(backend.started());
    auto messages = backend.until(
        [](const json& m) { return m.value("type", "") == "error" && m.value("title", "") == "Audio capture unavailable"; },
        std::chrono::seconds(120));
    EXPECT_TRUE(messages) << backend.log();
    return messages.value_or(std::vector<json>{});
  }

  // engine_probe.exe with this configuration on the test's recording: its one line of JSON.
  json probe(const std::string& config, const std::string& size = "base", const std::string& language = "en") {
    std::ofstream(folder_ / "probe.json") << config;
    const ProcessOutcome run = runProcess(
        {wine_, {(kWindowsBuild / "engine_probe.exe").string(), windowsPath(folder_ / "probe.json"), windowsPath(wav_), size, language},
         std::chrono::seconds(120)},
        {});
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << run.startError << " out: " << run.out << " err: " << run.errTail;
    return parsed.is_object() ? parsed : json::object();
  }

  std::string commandConfig(const json& command) const {
    json program = command;
    if (!program.contains("program")) program["program"] = windowsPath(folder_ / "stt_test_program.exe");
    return json{{"engine", "command"}, {"command", program}}.dump();
  }

  TempFolder dir_;
  fs::path folder_, wav_, wine_;
  std::string wavBytes_;
};

TEST_F(WindowsBackendTest, StartsAndAnswersOverItsPipes) {
  auto backend = startBackend("{}");
  auto messages = startUp(*backend);
  EXPECT_EQ(typesOf(messages), (std::vector<std::string>{"backend_ready", "engine", "status", "progress", "model_loaded",
                                                          "progress", "status", "warning", "record_button", "error"}));
  ASSERT_EQ(messages.size(), 10u);
  EXPECT_EQ(messages[1]["name"], "");  // nothing configured: no engine to credit
  EXPECT_EQ(messages[6]["text"], "Ready — transcription is not configured");
  const std::string how = messages[7]["message"];
  EXPECT_NE(how.find(windowsPath(folder_ / "backend.json")), std::string::npos) << how;
  EXPECT_NE(how.find("\"http\""), std::string::npos) << how;
  EXPECT_EQ(how.find("pocketsphinx-en-us"), std::string::npos) << how;  // no such package to install there
  const std::string why = messages[9]["message"];
  EXPECT_NE(why.find("Windows sound settings"), std::string::npos) << why;
  EXPECT_EQ(why.find("PulseAudio"), std::string::npos) << why;

  backend->send(R"({"action":"set_model","model":"small"})");
  auto answer = backend->untilType("record_button");
  ASSERT_TRUE(answer) << backend->log();
  EXPECT_EQ(typesOf(*answer).front(), "model_selection");
  EXPECT_EQ(backend->crlfLines(), 0);  // binary standard output
  EXPECT_TRUE(backend->nonJsonLines().empty());
  backend->closeInput();
  EXPECT_EQ(backend->waitExit(std::chrono::seconds(60)), 0);
}

// Wine 8's WASAPI has no loopback capture of an output (its capture client is refused with
// AUDCLNT_E_WRONG_ENDPOINT_TYPE), so the microphone alone is recorded here; the loopback's format
// conversion and mixing are those of format_conversion_test.cpp and mixer_test.cpp.
TEST_F(WindowsBackendTest, RecordsThroughWasapiAndTranscribesStartToEnd) {
  PrivatePulseServer pulse(true);  // PULSE_SERVER for Wine's audio driver too
  if (!pulse.ready()) GTEST_SKIP() << "no private PulseAudio server could be started";
  const fs::path speech = dir_.path() / "speech.wav";
  ASSERT_EQ(run({"espeak-ng", "-w", speech.string(), "The patient reports mild chest pain since yesterday evening."}), 0);
  TranscriptionDouble service;
  service.answer(200, R"({"text":"Sugar disease since 2010."})");
  struct Case {
    std::string name, config;
    std::function<void(const json& done, const std::string& mixedPath)> check;
  };
  const std::vector<Case> cases = {
      {"by a Windows program", commandConfig({{"args", {"args", "{audio}"}}}),
       [](const json& done, const std::string& mixedPath) {
         // What the program printed: the path it was given, a segment of the recording beside it
         // (this short recording is one segment).
         const std::string folder = mixedPath.substr(0, mixedPath.rfind('\\') + 1);
         const std::string original = done["original"];
         EXPECT_EQ(original.rfind("[" + folder + "segment-", 0), 0u) << original;
         EXPECT_EQ(original.substr(original.size() - 5), ".wav]") << original;
       }},
      {"by a service through WinHTTP",
       json{{"engine", "http"}, {"http", {{"base_url", service.base()}, {"api_key", kKey}}}}.dump(),
       [&](const json& done, const std::string& mixedPath) {
         EXPECT_EQ(done["medical"], "Diabetes mellitus since 2010.");
         std::ifstream recorded(linuxPath(mixedPath), std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
         EXPECT_EQ(service.seen().get_file_value("file").content, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = startBackend(c.config, {{"PULSE_SERVER", pulse.address()}});
    auto start = backend->until([](const json& m) { return m.value("type", "") == "audio_source_info"; },
                                std::chrono::seconds(120));
    ASSERT_TRUE(start) << backend->log();
    for (const auto& m : *start) EXPECT_NE(m.value("type", ""), "error") << m.dump();
    // Wine names its default devices after the audio server ("PulseAudio").
    const std::string devices = start->back()["text"];
    EXPECT_EQ(devices.rfind("System audio: ", 0), 0u) << devices;
    EXPECT_NE(devices.find(" · Microphone: "), std::string::npos) << devices;

    backend->send(R"({"action":"set_audio_source","source":"microphone"})");
    ASSERT_TRUE(backend->untilType("audio_source_info"));
    backend->send(R"({"action":"toggle_recording"})");
    auto started = backend->until([](const json& m) {
      return m.value("type", "") == "recording_started" || m.value("type", "") == "error";
    });
    ASSERT_TRUE(started) << backend->log();
    ASSERT_EQ(started->back()["type"], "recording_started") << json(*started).dump();
    EXPECT_EQ(started->back()["capture_engine"], "WASAPI");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(pulse.playIntoMic(speech).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    backend->send(R"({"action":"toggle_recording"})");
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto stopped = backend->until([](const json& m) { return m.value("type", "") == "transcription_done"; },
                                  std::chrono::seconds(60));
    ASSERT_TRUE(stopped) << backend->log();
    auto files = std::find_if(stopped->begin(), stopped->end(),
                              [](const json& m) { return m.value("type", "") == "recording_files"; });
    ASSERT_NE(files, stopped->end());
    c.check(stopped->back(), (*files)["mixed_path"]);
    // The microphone heard nothing but the speech: it is in the recording, mixed track and own.
    for (const char* track : {"mixed_path", "mic_path"}) {
      SCOPED_TRACE(track);
      const WavFile wav = readWav(linuxPath((*files)[track]));
      EXPECT_TRUE(wav.consistent());
      EXPECT_GT(wav.seconds(), 2.0);
      EXPECT_LT(wav.seconds(), wallSeconds + 1.0);  // no more than was recorded
      EXPECT_GT(wav.rms(), 300);
    }
    EXPECT_EQ(readWav(linuxPath((*files)["system_path"])).samples.size(), 0u);
  }
}

TEST_F(WindowsBackendTest, ReportsTheConfiguredEngine) {
  struct Case {
    std::string name, config, ready;  // ready: the status when the engine is ready, else
    std::string problem;              // a text of the error dialog
  };
  const std::vector<Case> cases = {
      {"a program found on PATH without its .exe", R"({"engine":"command","command":{"program":"stt_test_program"}})",
       "Model loaded — Ready", ""},
      {"a program by its path", commandConfig(json::object()), "Model loaded — Ready", ""},
      {"a program that is not there", R"({"engine":"command","command":{"program":"no_such_program"}})", "",
       "\"no_such_program\" was not found"},
      {"a batch file, which only the command shell runs",
       json{{"engine", "command"}, {"command", {{"program", windowsPath(folder_ / "whisper.bat")}}}}.dump(), "",
       "was not found or is not executable"},
      {"the built-in engine", R"({"engine":"pocketsphinx"})", "", "not part of this build"},
  };
  std::ofstream(folder_ / "whisper.bat") << "@echo %*\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = startBackend(c.config, {{"WINEPATH", windowsPath(folder_)}});
    auto messages = startUp(*backend);
    auto status = std::find_if(messages.begin(), messages.end(), [](const json& m) {
      return m.value("type", "") == "status" && m.value("text", "").rfind("Loading", 0) != 0;
    });
    auto notReady = std::find_if(messages.begin(), messages.end(),
                                 [](const json& m) { return m.value("title", "") == "Speech-to-text engine not ready"; });
    if (!c.ready.empty()) {
      ASSERT_NE(status, messages.end());
      EXPECT_EQ((*status)["text"], c.ready);
    } else {
      ASSERT_NE(notReady, messages.end()) << json(messages).dump();
      EXPECT_NE((*notReady)["message"].get<std::string>().find(c.problem), std::string::npos) << (*notReady)["message"];
    }
  }
}

TEST_F(WindowsBackendTest, TheCommandEngineRunsAWindowsProgram) {
  struct Case {
    std::string name;
    json command;
    std::string text, error;  // the transcript, or a text of the error
  };
  const std::vector<Case> cases = {
      {"arguments come through as listed",
       {{"args", {"args", "{audio}", "two words", "say \"hi\"", "C:\\folder with space\\", "", "ünïcödé", "a\\\"b"}}},
       "[" + windowsPath(wav_) + "][two words][say \"hi\"][C:\\folder with space\\][][ünïcödé][a\\\"b]", ""},
      {"a transcript written to a file",
       {{"args", {"file", "{output_base}", "Written to a file."}}, {"output", "{output_base}.txt"}},
       "Written to a file.", ""},
      {"a failing program", {{"args", {"fail"}}}, "", "ended with exit code 3: loading the model / the model file is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json result = probe(commandConfig(c.command));
    EXPECT_EQ(result.value("prepare", "?"), "");
    EXPECT_EQ(result.value("text", "?"), c.text);
    if (c.error.empty()) EXPECT_EQ(result.value("error", "?"), "");
    else EXPECT_NE(result.value("error", "").find(c.error), std::string::npos) << result.dump();
  }
  json withProgress = probe(commandConfig({{"args", {"args"}}}));
  EXPECT_EQ(withProgress["progress"], json({40, 100}));
}

// Wine runs each Windows process as a Linux process showing its command line.
bool processRunsWith(const std::string& text) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(WindowsBackendTest, AStoppedProgramTakesWhatItStartedAlong) {
  const fs::path marker = folder_ / "helper-started";
  json result = probe(commandConfig({{"args", {"hang", windowsPath(marker)}}, {"timeout_seconds", 10}}));
  EXPECT_NE(result.value("error", "").find("did not finish within 10 seconds and was stopped"), std::string::npos)
      << result.dump();
  ASSERT_TRUE(fs::exists(marker));  // the helper ran, and would go on for a minute
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (processRunsWith(windowsPath(marker)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(processRunsWith(windowsPath(marker)));
}

TEST_F(WindowsBackendTest, TheHttpEngineSendsTheRecordingThroughWinHttp) {
  TranscriptionDouble service;
  const std::string config =
      json{{"engine", "http"},
           {"http", {{"base_url", service.base()}, {"api_key", kKey}, {"models", {{"small", "whisper-small-en"}}}}}}
          .dump();
  service.answer(200, R"({"text":"  Patient has a tummy ache.\n"})");
  json result = probe(config, "small", "de");
  EXPECT_EQ(result.value("error", "?"), "");
  EXPECT_EQ(result.value("text", ""), "Patient has a tummy ache.");
  ASSERT_TRUE(result["progress"].is_array() && !result["progress"].empty()) << result.dump();
  EXPECT_EQ(result["progress"].back(), 100);
  expectTranscriptionRequest(service.seen(), kKey, wavBytes_, "whisper-small-en", "de");

  struct Case {
    std::string name, base;
    int status;
    std::string body, error;
  };
  const std::vector<Case> failures = {
      {"a refusal quoting the key", service.base(), 401, R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"("}})",
       "answered HTTP 401: Incorrect API key provided: ***"},
      {"a service that is not there", "http://127.0.0.1:1", 200, "{}", "could not be reached"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    service.answer(c.status, c.body);
    json failed = probe(json{{"engine", "http"}, {"http", {{"base_url", c.base}, {"api_key", kKey}}}}.dump());
    const std::string error = failed.value("error", "");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(error.find(kKey), std::string::npos);
  }
}

// The model fetch through WinHTTP and Windows' own digests, into a folder named outside ASCII.
TEST_F(WindowsBackendTest, FetchesAModelThroughWinHttpResumingACutFile) {
  HubDouble hub("acme/whisper-test", "0123456789abcdef0123456789abcdef01234567");
  std::string model(300000, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xff);
  hub.put("onnx/encoder_model.onnx", {model, true});
  const std::string config = R"({"model_type":"whisper"})";
  hub.put("config.json", {config, false});
  hub.put("tokenizer.json", {"{}", false, "[]"});
  auto fetch = [&](std::vector<std::string> files) {
    std::vector<std::string> args = {(kWindowsBuild / "model_probe.exe").string(), hub.url(), "acme/whisper-test",
                                     windowsPath(folder_ / "models")};
    args.insert(args.end(), files.begin(), files.end());
    const ProcessOutcome run = runProcess({wine_, args, std::chrono::seconds(120)}, {});
    json parsed = json::parse(run.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << run.startError << " out: " << run.out << " err: " << run.errTail;
    return parsed.is_object() ? parsed : json::object();
  };

  hub.cutNext("onnx/encoder_model.onnx", 1);
  json got = fetch({"config.json", "onnx/encoder_model.onnx"});
  ASSERT_TRUE(got.contains("folder")) << got.dump();
  const fs::path folder = linuxPath(got["folder"]);
  EXPECT_EQ(folder, folder_ / "models" / "acme" / "whisper-test" / "0123456789abcdef0123456789abcdef01234567");
  std::ifstream in(folder / "onnx" / "encoder_model.onnx", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == model);
  EXPECT_EQ(hub.bytesServed(), model.size() + config.size());  // every byte once, the cut file resumed
  EXPECT_EQ(hub.ranges().back(), "bytes=150000-");
  EXPECT_EQ(got.value("done", 0), got.value("total", 1));

  json damaged = fetch({"tokenizer.json"});
  EXPECT_NE(damaged.value("error", "").find("tokenizer.json of the model acme/whisper-test arrived damaged"),
            std::string::npos) << damaged.dump();

  hub.stop();
  json offline = fetch({"config.json", "onnx/encoder_model.onnx"});
  EXPECT_EQ(offline.value("folder", ""), got["folder"]) << offline.dump();
}

TEST_F(WindowsBackendTest, TheWhisperEngineTranscribesRealSpeechThroughTheWheelsDlls) {
  const fs::path english = whisperModelFolder("tiny.en");
  ASSERT_FALSE(english.empty()) << "the tiny.en export failed";
  const SpeechSample sample = librivoxSamples().front();
  fs::copy_file(sample.wav, wav_, fs::copy_options::overwrite_existing);
  const json result =
      probe(json{{"engine", "whisper"}, {"whisper", {{"model_dir", windowsPath(english.parent_path())}}}}.dump(), "tiny");
  EXPECT_EQ(result.value("prepare", "?"), "");
  EXPECT_EQ(result.value("error", "?"), "");
  const std::string text = result.value("text", "");
  EXPECT_LE(static_cast<double>(wordErrors(sample.reference, text)) / wordsOf(sample.reference).size(), 0.2) << text;
  // A size without a model is explained as on Linux.
  const json missing =
      probe(json{{"engine", "whisper"}, {"whisper", {{"model_dir", windowsPath(folder_)}}}}.dump(), "small");
  EXPECT_NE(missing.value("prepare", "").find("There is no Whisper model of size small"), std::string::npos) << missing.dump();
}

// The diarization the Windows backend runs after Stop for a recording made in the room, through
// the wheel's DLLs: two voices of the consultation set in one file are two voices.
TEST_F(WindowsBackendTest, TheDiarizationTellsTwoVoicesApartThroughTheWheelsDlls) {
  const auto models = diarizationModels();
  ASSERT_FALSE(models.segmentationModel.empty()) << "backend/models/diarization-models.sh failed";
  const auto set = piperSet();
  ASSERT_FALSE(set.empty()) << "tests/data/consultations/synthesise.sh failed";
  const Consultation& visit = set.front();
  {
    WavWriter writer;
    std::string error;
    const auto mix = mixOf(visit.clinician, visit.patient);
    ASSERT_TRUE(writer.open(wav_, error) && writer.append(std::span<const std::int16_t>(mix.data(), std::min<std::size_t>(mix.size(), 30 * kRate)), error) &&
                writer.close(error))
        << error;
  }
  std::vector<std::string> args = {(kWindowsBuild / "python_backend.exe").string(),
                                   std::string(kDiarizeFlag),
                                   windowsPath(models.segmentationModel),
                                   windowsPath(models.embeddingModel),
                                   windowsPath(wav_),
                                   "0",
                                   "0.5",
                                   "1"};
  const ProcessOutcome run = runProcess({wine_, args, std::chrono::seconds(120)}, {});
  ASSERT_EQ(run.exitCode, 0) << run.startError << " err: " << run.errTail;
  const json turns = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(turns.is_array() && !turns.empty()) << run.out;
  std::set<int> voices;
  for (const json& t : turns) voices.insert(t[2].get<int>());
  EXPECT_EQ(voices, (std::set<int>{0, 1})) << run.out;
}

}  // namespace
}  // namespace orvane::backend::testing

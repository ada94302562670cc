#include "engines/sherpa_recognizer.h"

#include <sherpa-onnx/c-api/c-api.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/temp_folder.h"

namespace orvane::backend {
namespace {

// The languages of multilingual Whisper models. The library ends the process on a code its model
// lacks, so only these are passed on.
constexpr std::string_view kLanguages =
    " en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt la"
    " mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc ka be"
    " tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su ";

struct StreamDeleter {
  void operator()(const SherpaOnnxOfflineStream* s) const { SherpaOnnxDestroyOfflineStream(s); }
};
struct ResultDeleter {
  void operator()(const SherpaOnnxOfflineRecognizerResult* r) const { SherpaOnnxDestroyOfflineRecognizerResult(r); }
};

// ONNX Runtime's defaults keep the tensors of every decoding in an arena that never shrinks and
// grows by doubling, with a memory plan per input shape; segments differ in length, so over a
// recording it came to hundreds of MB beside the model. Without them tensors are allocated as
// needed and freed after each decoding.
constexpr std::string_view kSessionOptions = "EnableCpuMemArena=0\nEnableMemPattern=0\n";

// Writes the session options into `folder`; the provider text that names them, else "cpu".
std::string providerWithOptions(const std::filesystem::path& folder) {
  if (folder.empty()) return "cpu";
  const std::filesystem::path file = folder / "session-options.txt";
  std::FILE* out = openFile(file, "wb");
  if (!out) return "cpu";
  const bool written = std::fwrite(kSessionOptions.data(), 1, kSessionOptions.size(), out) == kSessionOptions.size();
  if (std::fclose(out) != 0 || !written) return "cpu";
  return sherpaProvider(utf8Of(file));
}

std::string trimmed(const char* text) {
  std::string_view view = text ? text : "";
  const auto first = view.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(view.substr(first, view.find_last_not_of(" \t\r\n") - first + 1));
}

}  // namespace

std::string whisperLanguage(const std::string& language) {
  std::string code = language.substr(0, language.find_first_of("-_"));
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  if (code.empty() || kLanguages.find(" " + code + " ") == std::string_view::npos) return {};
  return code;
}

std::string sherpaProvider(const std::string& optionsPath) {
  const bool safe = !optionsPath.empty() && optionsPath.front() != ' ' && optionsPath.back() != ' ' &&
                    std::all_of(optionsPath.begin(), optionsPath.end(), [](char c) { return c >= ' ' && c <= '~'; });
  return safe ? "cpu:" + optionsPath : "cpu";
}

std::unique_ptr<SherpaRecognizer> SherpaRecognizer::load(const WhisperModelFiles& files, int threads,
                                                         std::string& error) {
  const std::string encoder = files.encoder.string(), decoder = files.decoder.string(), tokens = files.tokens.string();
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  config.feat_config.sample_rate = 16000;
  config.feat_config.feature_dim = 80;
  config.model_config.whisper.encoder = encoder.c_str();
  config.model_config.whisper.decoder = decoder.c_str();
  config.model_config.whisper.language = "";
  config.model_config.whisper.task = "transcribe";
  config.model_config.tokens = tokens.c_str();
  config.model_config.num_threads = std::max(threads, 1);
  // The library reads the options while it creates the recogniser; the folder goes after.
  const ScratchFolder options("orvane-onnx-options");
  const std::string provider = providerWithOptions(options.path());
  config.model_config.provider = provider.c_str();
  config.decoding_method = "greedy_search";
  const SherpaOnnxOfflineRecognizer* recognizer = SherpaOnnxCreateOfflineRecognizer(&config);
  returnFreeMemory();  // the model files the library read whole
  if (!recognizer) {
    error = "sherpa-onnx could not load the Whisper model " + files.name + " from " + files.encoder.parent_path().string() + ".";
    return nullptr;
  }
  return std::unique_ptr<SherpaRecognizer>(new SherpaRecognizer(recognizer, !files.english()));
}

SherpaRecognizer::~SherpaRecognizer() { SherpaOnnxDestroyOfflineRecognizer(recognizer_); }

std::string SherpaRecognizer::decode(std::span<const std::int16_t> samples, const std::string& language) const {
  std::vector<float> wave(samples.size());
  std::transform(samples.begin(), samples.end(), wave.begin(), [](std::int16_t s) { return s / 32768.0f; });
  std::lock_guard<std::mutex> guard(lock_);
  std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter> stream(SherpaOnnxCreateOfflineStream(recognizer_));
  if (!stream) return {};
  if (const std::string code = whisperLanguage(language); multilingual_ && !code.empty())
    SherpaOnnxOfflineStreamSetOption(stream.get(), "language", code.c_str());
  SherpaOnnxAcceptWaveformOffline(stream.get(), 16000, wave.data(), static_cast<int32_t>(wave.size()));
  SherpaOnnxDecodeOfflineStream(recognizer_, stream.get());
  std::unique_ptr<const SherpaOnnxOfflineRecognizerResult, ResultDeleter> result(
      SherpaOnnxGetOfflineStreamResult(stream.get()));
  std::string text = result ? trimmed(result->text) : std::string();
  result.reset();
  stream.reset();
  returnFreeMemory();
  return text;
}

}  // namespace orvane::backend

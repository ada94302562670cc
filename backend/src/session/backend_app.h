#pragma once
// The backend's state machine: requests in, messages out. Requests arrive on one thread (the
// stdin reader) and drive the capture; transcriptions run one after another on a worker thread,
// so requests stay answered while one runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "capture/capture.h"
#include "config/settings.h"
#include "engines/engine.h"
#include "protocol/outlet.h"
#include "protocol/request.h"
#include "session/room_voices.h"
#include "terminology/terminology.h"

namespace orvane::backend {

class BackendApp {
 public:
  // `capture` may be null: nothing can then be recorded. `recordingsRoot` empty: recording
  // fails with `recordingsRootError`.
  BackendApp(Outlet& out, std::unique_ptr<Capture> capture, EnvLookup env, std::filesystem::path recordingsRoot,
             std::string recordingsRootError = {});
  ~BackendApp();

  // The start-up messages: ready, configuration, engine, devices.
  void start();
  // One line from standard input (without its line feed); `length` is its full length when
  // only a prefix was kept.
  void handleLine(std::string_view line, std::size_t length);
  // Standard input has closed: a running recording is finished and its files kept; queued
  // transcriptions are abandoned (their recordings stay on disk).
  void finish();

  // Longest request line kept; longer lines are refused whole.
  static constexpr std::size_t kMaxLine = 64 * 1024;

 private:
  struct Job {
    RecordingFiles files;
    std::string model, language;
    std::shared_ptr<const Engine> engine;
    std::shared_ptr<const TerminologyTable> terms;
    std::shared_ptr<LiveTranscription> live;  // the transcription begun while recording, if any
    SpeakersFn speakers;                      // who spoke when in this recording
    AudioSource source = AudioSource::SystemAndMic;
    DiarizationSettings diarization;          // for a recording made in the room
  };

  // What transcribes: the engine and the model size it was prepared for.
  struct Active {
    std::shared_ptr<const Engine> engine;
    std::string model;
  };

  void handle(const Request& request);
  // Reads the settings and makes the engine for `model`, fetching its model first (on the
  // loader thread) when it is not on disk; until then the active engine stays.
  void loadEngine(const std::string& model);
  // Prepares `engine` for `model` and makes it active, saying how that went.
  void finishLoading(std::shared_ptr<const Engine> engine, const std::string& model);
  // A download that fails leaves the active engine; when Whisper was only the default, PocketSphinx
  // takes over with a note saying why.
  void startDownload(std::shared_ptr<const Engine> engine, const std::string& model, models::ModelRequest request,
                     Settings settings);
  // Cancels a download under way and waits for its thread; what arrived is kept for resuming.
  void stopDownload();
  Active active() const;
  void activate(Active now);
  void checkDevices();
  void toggleRecording();
  void startRecording();
  void stopRecording(bool transcribe);
  void setLanguage(const Request& request);
  void setAudioSource(AudioSource source);
  void warn(std::string_view title, std::string_view message);
  std::string howToConfigure() const;

  void workerLoop();
  void runJob(Job& job);
  void sendTranscript(const Job& job, const TextOrError& result, const RoomVoices& voices);
  // Who spoke when, for a recording made in the room: started beside the transcription's finish.
  std::future<RoomVoices> startRoomVoices(const Job& job);

  Outlet& out_;
  std::unique_ptr<Capture> capture_;
  EnvLookup env_;
  std::filesystem::path recordingsRoot_;
  std::string recordingsRootError_;

  // Request-thread state.
  std::string chosen_ = "base";  // the size last asked for (active_ may still hold the previous)
  std::string language_ = "en";
  AudioSource source_ = AudioSource::SystemAndMic;
  AudioSource recordingSource_ = AudioSource::SystemAndMic;  // the source of the recording under way
  std::atomic<bool> captureOk_ = false;  // also read by the loader
  std::shared_ptr<const TerminologyTable> terms_;
  // Written by the request thread or by the loader, never both at once: a new load first ends
  // the loader.
  std::filesystem::path settingsPath_;
  std::string noticeShown_;
  bool fallbackShown_ = false;  // why PocketSphinx transcribes instead of the default Whisper was said
  DiarizationSettings diarization_;

  // The loader: one model download at a time, off the request thread.
  std::thread loader_;
  std::atomic<bool> cancelLoad_ = false;

  // Shared with the loader.
  mutable std::mutex activeLock_;
  Active active_;
  std::filesystem::path recordingFolder_;
  std::shared_ptr<LiveTranscription> live_;  // fed by the capture while it records
  SpeakersFn speakers_;                      // the recording's, on the levels the capture feeds
  // True while live_'s recording goes on: its pace is news only until Stop.
  std::shared_ptr<std::atomic<bool>> liveRecording_;

  // Shared with the worker.
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool roomNoteShown_ = false;  // why speaker labels in the room are off was said (worker thread)
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace orvane::backend

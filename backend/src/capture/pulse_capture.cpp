#if defined(__linux__)
#include "capture/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "capture/device_description.h"
#include "capture/one_recording.h"
#include "capture/recording_writer.h"

namespace orvane::backend {
namespace {

using Clock = std::chrono::steady_clock;

// An unreachable server must not keep the caller waiting for long.
constexpr auto kServerTimeout = std::chrono::seconds(2);
// Server-side buffering of about 100 ms: few wake-ups, still prompt at stop.
constexpr pa_usec_t kFragmentUsec = 100 * PA_USEC_PER_MSEC;
constexpr int kSystem = RecordingWriter::kSystem, kMic = RecordingWriter::kMic;

class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One connection to the audio server on its own event thread. Callbacks run on that thread with
// the lock held; the caller's thread takes the lock around everything it touches.
class Session {
 public:
  ~Session() { close(); }

  bool open(std::string& error) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return fail("Cannot start the audio event loop.", error);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane AI");
    if (!context_) return fail("Cannot create an audio server connection.", error);
    pa_context_set_state_callback(context_, &Session::onContextState, this);
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("Cannot start the audio event loop.", error);
    Locked lock(loop_);
    // The server's address comes from PULSE_SERVER or the client configuration, as for any
    // client; a daemon is never started on our behalf.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(unreachable(), error);
    if (!waitUntil([&] { return contextSettled(); }, Clock::now() + kServerTimeout)) {
      error = "Cannot reach the audio server (PulseAudio): no answer within " +
              std::to_string(kServerTimeout.count()) + " seconds.";
      return false;
    }
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) return fail(unreachable(), error);
    return true;
  }

  void close() {
    if (loop_ && context_) {
      Locked lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) pa_context_unref(context_);
    if (loop_) pa_threaded_mainloop_free(loop_);
    context_ = nullptr;
    loop_ = nullptr;
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  bool alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  std::string lastError() const { return pa_strerror(pa_context_errno(context_)); }
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: sleeps until `done` holds or the deadline passes; true when it holds.
  template <typename Done>
  bool waitUntil(Done done, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(std::max<std::int64_t>(0, left.count())),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
          static_cast<Session*>(self)->wake();
        },
        this);
    bool held;
    while (!(held = done()) && Clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return held;
  }

  // With the lock held: runs one query to its end; false (and the error) when it does not finish.
  bool finish(pa_operation* op, std::string& error) {
    if (!op) {
      error = "The audio server refused a query: " + lastError();
      return false;
    }
    const bool done = waitUntil(
        [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !alive(); },
        Clock::now() + kServerTimeout);
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!ok) error = alive() ? "The audio server did not answer in time." : "Lost the audio server: " + lastError();
    return ok;
  }

 private:
  static void onContextState(pa_context*, void* self) { static_cast<Session*>(self)->wake(); }

  bool contextSettled() const {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  }

  std::string unreachable() const { return "Cannot reach the audio server (PulseAudio): " + lastError() + "."; }

  static bool fail(const std::string& text, std::string& error) {
    error = text;
    return false;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// What the server's defaults point at.
struct Devices {
  std::string sink, sinkDescription, monitor;
  std::uint32_t sinkIndex = PA_INVALID_INDEX;
  std::string source, sourceDescription;
  std::uint32_t sourceMonitorOf = PA_INVALID_INDEX;
};

// With the session's lock held: runs one device query and hands its first answer to `take`.
// False when there was none (a device that vanished in between reads as no device).
template <typename Info, typename Start, typename Take>
bool lookUp(Session& session, Start start, Take take) {
  struct Reply {
    Session* session;
    Take* take;
    bool found = false;
  } reply{&session, &take};
  auto answer = [](pa_context*, const Info* info, int, void* data) {
    auto* r = static_cast<Reply*>(data);
    if (info && !r->found) {
      (*r->take)(*info);
      r->found = true;
    }
    r->session->wake();
  };
  std::string ignored;
  session.finish(start(+answer, &reply), ignored);
  return reply.found;
}

const char* orEmpty(const char* text) { return text ? text : ""; }

// With the session's lock held: the default sink and source and their descriptions.
bool queryDevices(Session& session, AudioSource source, Devices& devices, std::string& error) {
  pa_context* context = session.context();
  std::pair<Devices*, Session*> server{&devices, &session};
  auto* op = pa_context_get_server_info(
      context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* reply = static_cast<std::pair<Devices*, Session*>*>(data);
        if (info) {
          reply->first->sink = orEmpty(info->default_sink_name);
          reply->first->source = orEmpty(info->default_source_name);
        }
        reply->second->wake();
      },
      &server);
  if (!session.finish(op, error)) return false;

  if (!devices.sink.empty() &&
      !lookUp<pa_sink_info>(
          session,
          [&](auto answer, void* data) {
            return pa_context_get_sink_info_by_name(context, devices.sink.c_str(), answer, data);
          },
          [&](const pa_sink_info& info) {
            devices.sinkDescription = info.description ? info.description : info.name;
            devices.monitor = orEmpty(info.monitor_source_name);
            devices.sinkIndex = info.index;
          }))
    devices.monitor.clear();
  if (!devices.source.empty() &&
      !lookUp<pa_source_info>(
          session,
          [&](auto answer, void* data) {
            return pa_context_get_source_info_by_name(context, devices.source.c_str(), answer, data);
          },
          [&](const pa_source_info& info) {
            devices.sourceDescription = info.description ? info.description : info.name;
            devices.sourceMonitorOf = info.monitor_of_sink;
          }))
    devices.source.clear();

  if (recordsSystem(source) && devices.monitor.empty()) {
    error = "No audio output device found, so system audio cannot be recorded.";
    return false;
  }
  if (recordsMic(source) && devices.source.empty()) {
    error = "No microphone found.";
    return false;
  }
  // Without a microphone the server may fall back to the output's monitor as its default input;
  // recording that as the microphone would only repeat the system audio.
  if (recordsMic(source) && devices.sinkIndex != PA_INVALID_INDEX && devices.sourceMonitorOf == devices.sinkIndex) {
    error = "No microphone found (the default input is the sound of " + devices.sinkDescription + ").";
    return false;
  }
  return true;
}

// One recording in progress: its connection, streams and files.
class Recording {
 public:
  bool start(AudioSource source, const std::filesystem::path& folder, MixedSamplesFn onMixed, std::string& error) {
    if (open(source, folder, std::move(onMixed), error)) return true;
    abandon();
    return false;
  }

  bool stop(RecordingFiles& files, std::string& error) {
    {
      Locked lock(session_.loop());
      // What the server already delivered still belongs to the recording.
      for (int i : {kSystem, kMic})
        if (inputs_[i].stream && writer_.failure().empty()) drain(i);
      for (auto& input : inputs_) release(input.stream);
    }
    session_.close();  // no callback runs after this
    return writer_.close(files, error);
  }

 private:
  bool open(AudioSource source, const std::filesystem::path& folder, MixedSamplesFn onMixed, std::string& error) {
    if (!session_.open(error)) return false;
    Locked lock(session_.loop());
    Devices devices;
    if (!queryDevices(session_, source, devices, error)) return false;

    if (!writer_.open(source, folder, std::move(onMixed), error)) return false;

    inputs_[kSystem].name = "System audio";
    inputs_[kSystem].device = devices.sinkDescription;
    inputs_[kMic].name = "Microphone";
    inputs_[kMic].device = devices.sourceDescription;
    if (recordsSystem(source) && !connect(kSystem, devices.monitor, error)) return false;
    if (recordsMic(source) && !connect(kMic, devices.source, error)) return false;

    const bool ready = session_.waitUntil(
        [&] { return !writer_.failure().empty() || (streamReady(kSystem) && streamReady(kMic)); },
        Clock::now() + kServerTimeout);
    if (!writer_.failure().empty() || !ready) {
      error = writer_.failure().empty() ? "The audio server did not open the recording in time." : writer_.failure();
      return false;
    }
    return true;
  }

  // Closes whatever a failed start left open.
  void abandon() {
    if (session_.loop()) {
      Locked lock(session_.loop());
      for (auto& input : inputs_) release(input.stream);
    }
    session_.close();
    writer_.abandon();
  }

  struct Input {
    Recording* owner = nullptr;
    int index = 0;
    const char* name = "";
    std::string device;
    pa_stream* stream = nullptr;
    std::vector<std::int16_t> block;
  };

  bool connect(int index, const std::string& device, std::string& error) {
    static const pa_sample_spec kSpec{PA_SAMPLE_S16LE, kCaptureSampleRate, 1};
    Input& input = inputs_[index];
    input.owner = this;
    input.index = index;
    input.stream = pa_stream_new(session_.context(), input.name, &kSpec, nullptr);
    if (!input.stream) {
      error = "Cannot open a recording stream: " + session_.lastError();
      return false;
    }
    pa_stream_set_state_callback(input.stream, &Recording::onStreamState, &input);
    pa_stream_set_read_callback(input.stream, &Recording::onReadable, &input);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);  // server defaults for everything but the fragment size
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &kSpec));
    // Never follow the device elsewhere: if it goes away, the recording of it ends.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(input.stream, device.c_str(), &attr, flags) < 0) {
      error = std::string("Cannot record ") + input.name + ": " + session_.lastError();
      return false;
    }
    return true;
  }

  bool streamReady(int index) const {
    return !inputs_[index].stream || pa_stream_get_state(inputs_[index].stream) == PA_STREAM_READY;
  }

  static void release(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  static void onStreamState(pa_stream* stream, void* data) {
    auto* input = static_cast<Input*>(data);
    Recording& self = *input->owner;
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      const bool serverGone = !self.session_.alive();
      self.fail(serverGone ? "Recording ended early: the audio server went away."
                           : std::string("Recording ended early: ") + input->name + " (" + input->device +
                                 ") is no longer available.");
    }
    self.session_.wake();
  }

  static void onReadable(pa_stream*, std::size_t, void* data) {
    auto* input = static_cast<Input*>(data);
    input->owner->drain(input->index);
  }

  // On the event thread: takes every fragment the server has delivered for one input.
  void drain(int index) {
    Input& input = inputs_[index];
    while (pa_stream_readable_size(input.stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(input.stream, &data, &bytes) < 0) {
        fail(std::string("Recording ended early: cannot read ") + input.name + ": " + session_.lastError());
        return;
      }
      if (bytes == 0) return;
      // After a failure the data is still taken from the server, only no longer written.
      const bool writing = writer_.failure().empty();
      if (writing) {
        // A hole in the stream (data lost on the server's side) is kept as silence so time stays right.
        input.block.assign(bytes / 2, 0);
        if (data) std::memcpy(input.block.data(), data, input.block.size() * 2);
      }
      pa_stream_drop(input.stream);
      if (writing) writer_.take(input.index, input.block);
    }
  }

  void fail(const std::string& text) {
    writer_.fail(text);
    session_.wake();
  }

  Session session_;
  std::array<Input, 2> inputs_;
  RecordingWriter writer_;
};

class PulseCapture : public OneRecordingAtATime<Recording> {
 public:
  std::string engineName() const override { return "PulseAudio"; }
  bool nativeCapture() const override { return true; }

  bool describeDevices(AudioSource source, std::string& text, std::string& error) override {
    Session session;
    if (!session.open(error)) return false;
    Devices devices;
    {
      Locked lock(session.loop());
      if (!queryDevices(session, source, devices, error)) return false;
    }
    text = deviceDescription(source, devices.sinkDescription, devices.sourceDescription);
    return true;
  }

  std::string remedy() const override { return "Start the audio server (PulseAudio or PipeWire), then choose Refresh."; }
};

}  // namespace

std::unique_ptr<Capture> makePulseCapture() { return std::make_unique<PulseCapture>(); }

}  // namespace orvane::backend
#endif

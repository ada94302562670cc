#include <windows.h>
// After windows.h:
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propsys.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/device_description.h"
#include "capture/format_conversion.h"
#include "capture/one_recording.h"
#include "capture/recording_writer.h"
#include "capture/wasapi_capture.h"
#include "platform/wide_text.h"

namespace orvane::backend {
namespace {

constexpr int kSystem = RecordingWriter::kSystem, kMic = RecordingWriter::kMic;
constexpr REFERENCE_TIME kBufferDuration = 2'000'000;  // 200 ms, in units of 100 ns
constexpr DWORD kPollMilliseconds = 20;
// PKEY_Device_FriendlyName, spelled out: the header defining it needs GUID storage set up.
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The performance counter in units of 100 ns, the clock of WASAPI's packet times.
std::uint64_t now100ns() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  const auto c = static_cast<std::uint64_t>(count.QuadPart), f = static_cast<std::uint64_t>(frequency.QuadPart);
  return c / f * 10'000'000 + c % f * 10'000'000 / f;
}

template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, as long as this lives.
class ComThread {
 public:
  ComThread() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComThread() {
    if (ok_) CoUninitialize();
  }
  ComThread(const ComThread&) = delete;
  ComThread& operator=(const ComThread&) = delete;

 private:
  bool ok_;
};

std::string hresultText(HRESULT hr) {
  if (hr == AUDCLNT_E_DEVICE_INVALIDATED) return "the device was removed";
  if (hr == AUDCLNT_E_SERVICE_NOT_RUNNING) return "the Windows audio service is not running";
  if (hr == AUDCLNT_E_WRONG_ENDPOINT_TYPE) return "the device offers no loopback capture";
  return windowsErrorText(static_cast<unsigned long>(hr));
}

// The default device for output (whose sound is recorded by loopback) or for input.
bool defaultDevice(EDataFlow flow, Com<IMMDevice>& device, std::string& name, std::string& error) {
  Com<IMMDeviceEnumerator> devices;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                devices.outVoid());
  if (FAILED(hr)) {
    error = "Cannot reach the Windows audio devices: " + hresultText(hr) + ".";
    return false;
  }
  hr = devices->GetDefaultAudioEndpoint(flow, eConsole, device.out());
  if (FAILED(hr) || !device) {
    error = flow == eRender ? "No audio output device found, so system audio cannot be recorded." : "No microphone found.";
    return false;
  }
  name = flow == eRender ? "default output" : "default microphone";
  Com<IPropertyStore> properties;
  if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.out()))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
      name = narrow(value.pwszVal);
    PropVariantClear(&value);
  }
  return true;
}

// The device's shared-mode format, if its samples are of a kind this converts.
std::optional<DeviceFormat> formatOf(const WAVEFORMATEX& wave) {
  WORD tag = wave.wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE && wave.cbSize >= 22)
    tag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave).SubFormat.Data1);
  DeviceFormat format{wave.nSamplesPerSec, wave.nChannels, SampleType::Float32};
  if (tag == WAVE_FORMAT_IEEE_FLOAT && wave.wBitsPerSample == 32) format.type = SampleType::Float32;
  else if (tag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 16) format.type = SampleType::Int16;
  else if (tag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 24) format.type = SampleType::Int24;
  else if (tag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 32) format.type = SampleType::Int32;
  else return std::nullopt;
  if (format.channels == 0 || format.frameBytes() != wave.nBlockAlign) return std::nullopt;
  return format;
}

// One input: a shared-mode stream of a device and what turns its frames into the recording's.
struct Input {
  const char* name = "";
  std::string device;
  Com<IAudioClient> client;
  Com<IAudioCaptureClient> capture;
  std::optional<FormatConverter> converter;
  DeviceFormat format;
  std::uint64_t frames = 0;  // delivered so far, silence filled in included
  bool open = false;

  bool start(EDataFlow flow, std::string& error) {
    Com<IMMDevice> endpoint;
    if (!defaultDevice(flow, endpoint, device, error)) return false;
    HRESULT hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.outVoid());
    WAVEFORMATEX* mix = nullptr;
    if (SUCCEEDED(hr)) hr = client->GetMixFormat(&mix);
    if (FAILED(hr)) {
      error = std::string("Cannot record ") + name + " (" + device + "): " + hresultText(hr) + ".";
      return false;
    }
    const std::optional<DeviceFormat> known = formatOf(*mix);
    // Loopback capture of an output device records what it plays.
    const DWORD flags = flow == eRender ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
    if (known) hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, mix, nullptr);
    CoTaskMemFree(mix);
    if (!known) {
      error = std::string("Cannot record ") + name + " (" + device + "): its sample format is not supported.";
      return false;
    }
    if (SUCCEEDED(hr)) hr = client->GetService(__uuidof(IAudioCaptureClient), capture.outVoid());
    if (SUCCEEDED(hr)) hr = client->Start();
    if (FAILED(hr)) {
      error = std::string("Cannot record ") + name + " (" + device + "): " + hresultText(hr) + ".";
      return false;
    }
    format = *known;
    converter.emplace(format);
    open = true;
    return true;
  }

  void stop() {
    if (client && open) client->Stop();
    open = false;
  }
};

// One recording in progress: its inputs are read on a thread of their own every few
// milliseconds, and written by the RecordingWriter.
class Recording {
 public:
  ~Recording() { finishThread(); }

  bool start(AudioSource source, const std::filesystem::path& folder, MixedSamplesFn onMixed, std::string& error) {
    if (!writer_.open(source, folder, std::move(onMixed), error)) {
      writer_.abandon();
      return false;
    }
    source_ = source;
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(lock_);
    started_.wait(lock, [&] { return state_ != State::Starting; });
    if (state_ == State::Failed) {
      error = startError_;
      lock.unlock();
      finishThread();
      writer_.abandon();
      return false;
    }
    return true;
  }

  bool stop(RecordingFiles& files, std::string& error) {
    finishThread();
    return writer_.close(files, error);
  }

 private:
  enum class State { Starting, Running, Failed };

  void finishThread() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void run() {
    ComThread com;
    began_ = now100ns();
    inputs_[kSystem].name = "System audio";
    inputs_[kMic].name = "Microphone";
    std::string error;
    bool ok = (!recordsSystem(source_) || inputs_[kSystem].start(eRender, error)) &&
              (!recordsMic(source_) || inputs_[kMic].start(eCapture, error));
    {
      std::lock_guard<std::mutex> guard(lock_);
      state_ = ok ? State::Running : State::Failed;
      startError_ = error;
      started_.notify_all();
    }
    if (!ok) {
      for (auto& input : inputs_) input.stop();
      return;
    }
    while (!stopping_) {
      Sleep(kPollMilliseconds);
      for (int i : {kSystem, kMic}) read(i);
    }
    // What the devices already delivered still belongs to the recording; an output that played
    // nothing delivers nothing, which is silence as long as the recording.
    for (int i : {kSystem, kMic}) {
      read(i);
      Input& input = inputs_[i];
      if (i == kSystem) fillUpTo(i, now100ns(), 0);
      input.stop();
    }
    for (auto& input : inputs_) {
      input.capture.reset();
      input.client.reset();
    }
  }

  // Silence for the frames an input should have delivered by `time` beyond `slack`.
  void fillUpTo(int index, std::uint64_t time, std::uint64_t slack) {
    Input& input = inputs_[index];
    if (!input.open || time <= began_) return;
    const std::uint64_t due = (time - began_) * input.format.rate / 10'000'000;
    if (due > input.frames + slack) take(index, input.converter->silence(due - input.frames), due - input.frames);
  }

  void take(int index, std::span<const std::int16_t> samples, std::uint64_t frames) {
    inputs_[index].frames += frames;
    writer_.take(index, samples);
  }

  // Every packet the device has ready for one input.
  void read(int index) {
    Input& input = inputs_[index];
    while (input.open) {
      UINT32 packet = 0;
      HRESULT hr = input.capture->GetNextPacketSize(&packet);
      if (SUCCEEDED(hr) && packet == 0) return;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 time = 0;
      if (SUCCEEDED(hr)) hr = input.capture->GetBuffer(&data, &frames, &flags, nullptr, &time);
      if (FAILED(hr)) {
        // Unplugged, or the audio service stopped: what was recorded is kept, and stop says so.
        writer_.fail(std::string("Recording ended early: ") + input.name + " (" + input.device +
                     ") is no longer available" + (hr == AUDCLNT_E_DEVICE_INVALIDATED ? "" : " (" + hresultText(hr) + ")") + ".");
        input.stop();
        return;
      }
      // An output playing nothing delivers nothing: the stretch it skipped is silence.
      fillUpTo(index, time, input.format.rate / 10);
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data;
      take(index, silent ? input.converter->silence(frames) : input.converter->convert(data, frames), frames);
      input.capture->ReleaseBuffer(frames);
    }
  }

  AudioSource source_ = AudioSource::SystemAndMic;
  std::uint64_t began_ = 0;
  Input inputs_[2];
  RecordingWriter writer_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable started_;
  State state_ = State::Starting;
  std::string startError_;
};

class WasapiCapture : public OneRecordingAtATime<Recording> {
 public:
  std::string engineName() const override { return "WASAPI"; }
  bool nativeCapture() const override { return true; }

  bool describeDevices(AudioSource source, std::string& text, std::string& error) override {
    ComThread com;
    std::string system, mic;
    Com<IMMDevice> device;
    if (recordsSystem(source) && !defaultDevice(eRender, device, system, error)) return false;
    if (recordsMic(source) && !defaultDevice(eCapture, device, mic, error)) return false;
    text = deviceDescription(source, system, mic);
    return true;
  }

  std::string remedy() const override {
    return "Connect or enable the device in the Windows sound settings, then choose Refresh.";
  }
};

}  // namespace

std::unique_ptr<Capture> makeWasapiCapture() { return std::make_unique<WasapiCapture>(); }

}  // namespace orvane::backend

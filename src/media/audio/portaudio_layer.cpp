// The device layer on PortAudio 19.6. What PortAudio does not give, this
// file adds:
// - It is not thread-safe and reads its device list once, in Pa_Initialize:
//   every call outside the stream callbacks runs under one process-wide lock,
//   and rescan() re-initialises it, which it can only do while none of its
//   streams is open (terminating would close them).
// - It has no default sample format: every stream is 16-bit integer. Its
//   channel counts are maxima: every stream opens one channel (the call's
//   audio is mono; the sound server spreads it over the speakers, and a
//   second channel would only double what goes through its client library).
// - It has no per-stream error callback: a stream that stops without being
//   told to (its callback thread gave up, e.g. the device went away) is
//   reported from the finished callback with PortAudio's last host error.
// - ALSA and JACK print dozens of lines while devices are probed; they are
//   silenced so that the program's own standard-error lines stay readable.
// A CoreAudio layer could replace this file behind the same interface.
#include "media/audio/device_layer.h"
#include "util/thread_name.h"

#include <portaudio.h>

#include <fmt/format.h>

#ifdef __linux__
#include <alsa/asoundlib.h>
#endif
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>

namespace zp::media::audio {
namespace {

struct PaGlobal {
  std::mutex mu;
  bool initialized = false;      // guarded by mu
  bool silenced = false;         // guarded by mu
  std::uint32_t generation = 0;  // guarded by mu; a new one per initialisation
  std::size_t open_streams = 0;  // guarded by mu
  // Whether a device takes 48 kHz, by device key and direction: asking opens
  // the device, which would cost every call several milliseconds.
  std::map<std::pair<std::uint64_t, Direction>, bool> takes_48k;  // guarded by mu
};

PaGlobal& pa_global() {
  static auto* global = new PaGlobal;  // never destroyed: streams may outlive static destructors
  return *global;
}

#ifdef __linux__
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
#endif
void quiet_jack(const char*) {}

// Once, before the first Pa_Initialize, while no PortAudio thread exists yet.
void silence_backends() {
#ifdef __linux__
  snd_lib_error_set_handler(quiet_alsa);
#endif
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  // libjack is there only when PortAudio was built with it; look it up rather than link it.
  using SetPrinter = void (*)(void (*)(const char*));
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (void* symbol = ::dlsym(RTLD_DEFAULT, name)) reinterpret_cast<SetPrinter>(symbol)(quiet_jack);
  }
}

Error pa_error(PaError err) {
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText)
      return Error(fmt::format("{} ({})", Pa_GetErrorText(err), host->errorText));
  }
  return Error(Pa_GetErrorText(err));
}

std::uint64_t make_key(std::uint32_t generation, PaDeviceIndex index) {
  return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(index);
}

int channels_of(const PaDeviceInfo& info, Direction direction) {
  return direction == Direction::Capture ? info.maxInputChannels : info.maxOutputChannels;
}

const char* direction_word(Direction direction) {
  return direction == Direction::Capture ? "input" : "output";
}

// Every function below runs with the global lock held.

[[nodiscard]] Result<void> initialize_locked(PaGlobal& g) {
  if (g.initialized) return {};
  if (!g.silenced) {
    silence_backends();
    g.silenced = true;
  }
  if (const PaError err = Pa_Initialize(); err != paNoError)
    return fail(pa_error(err).context("cannot start PortAudio"));
  g.initialized = true;
  ++g.generation;
  return {};
}

[[nodiscard]] Result<std::vector<PaDeviceIndex>> indices_locked(PaGlobal& g, Direction direction) {
  if (auto r = initialize_locked(g); !r) return fail(r.error());
  const PaHostApiIndex api = Pa_GetDefaultHostApi();
  if (api < 0) return fail(pa_error(api));
  const PaHostApiInfo* api_info = Pa_GetHostApiInfo(api);
  if (!api_info) return fail("no default PortAudio host API");
  std::vector<PaDeviceIndex> out;
  for (int i = 0; i < api_info->deviceCount; ++i) {
    const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
    if (index < 0) continue;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info && channels_of(*info, direction) > 0) out.push_back(index);
  }
  return out;
}

Device device_locked(const PaGlobal& g, PaDeviceIndex index) {
  Device d{make_key(g.generation, index), std::nullopt};
  if (const PaDeviceInfo* info = Pa_GetDeviceInfo(index); info && info->name) d.name = info->name;
  return d;
}

// The current index of a device from this or an earlier device list (found
// again by name after a rescan).
[[nodiscard]] Result<PaDeviceIndex> resolve_locked(PaGlobal& g, const Device& device, Direction direction) {
  if (auto r = initialize_locked(g); !r) return fail(r.error());
  if (device.key >> 32 == g.generation) {
    const auto index = static_cast<PaDeviceIndex>(device.key & 0xffffffffu);
    if (index >= 0 && index < Pa_GetDeviceCount()) return index;
  }
  if (device.name) {
    auto indices = indices_locked(g, direction);
    if (!indices) return fail(indices.error());
    for (const PaDeviceIndex index : *indices) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (info && info->name && *device.name == info->name) return index;
    }
  }
  return fail(
      fmt::format("audio {} device {} is gone", direction_word(direction), device.name.value_or("?")));
}

class PortAudioStream final : public Stream {
 public:
  PortAudioStream(std::string name, Direction direction, int channels, InputCallback input,
                  OutputCallback output, ErrorCallback error)
      : name_(std::move(name)),
        direction_(direction),
        channels_(static_cast<std::size_t>(channels)),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)) {}

  PortAudioStream(const PortAudioStream&) = delete;
  PortAudioStream& operator=(const PortAudioStream&) = delete;

  ~PortAudioStream() override {
    if (!stream_) return;
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    closing_.store(true);
    // Abort rather than stop: nothing queued needs to be played out, and
    // stopping waits for the device buffer to drain.
    if (Pa_IsStreamActive(stream_) == 1) Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    --g.open_streams;
  }

  // With the global lock held; on success the stream counts as open. On
  // failure nothing is left open, so destroying it does not take the lock.
  [[nodiscard]] Result<void> open_locked(PaGlobal& g, PaDeviceIndex index, const StreamConfig& config) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) return fail(fmt::format("audio {} device {} is gone", direction_word(direction_), name_));
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = static_cast<int>(channels_);
    params.sampleFormat = paInt16;
    // The higher default latency: a softphone gains little from a few ms and
    // a loaded machine underruns at the lower one.
    params.suggestedLatency =
        direction_ == Direction::Capture ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
    const bool capture = direction_ == Direction::Capture;
    // 20 ms buffers, a packet's worth: left to itself the host may call back
    // every 1 or 2 ms, which costs a call far more wake-ups than its audio
    // needs (each a context switch, and more in the sound server's client
    // library).
    const unsigned long frames_per_buffer = std::max<unsigned long>(config.rate_hz / 50, 1);
    PaError err = Pa_OpenStream(&stream_, capture ? &params : nullptr, capture ? nullptr : &params,
                                static_cast<double>(config.rate_hz), frames_per_buffer, paNoFlag,
                                &PortAudioStream::on_data, this);
    if (err != paNoError) {
      stream_ = nullptr;
      return fail(
          pa_error(err).context(fmt::format("cannot open audio {} {}", direction_word(direction_), name_)));
    }
    err = Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
    if (err != paNoError) {
      Pa_CloseStream(stream_);
      stream_ = nullptr;
      return fail(
          pa_error(err).context(fmt::format("cannot open audio {} {}", direction_word(direction_), name_)));
    }
    ++g.open_streams;
    return {};
  }

  [[nodiscard]] Result<void> start() override {
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError)
      return fail(
          pa_error(err).context(fmt::format("cannot start audio {} {}", direction_word(direction_), name_)));
    return {};
  }

 private:
  static int on_data(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!self->thread_named_) {  // PortAudio's thread for this stream, named once for whoever looks
      util::name_this_thread(self->direction_ == Direction::Capture ? "audio-in" : "audio-out");
      self->thread_named_ = true;
    }
    const std::size_t samples = static_cast<std::size_t>(frames) * self->channels_;
    if (self->direction_ == Direction::Capture) {
      if (input) self->input_(input, samples);
    } else if (output) {
      self->output_(output, samples);
    }
    return paContinue;
  }

  // Runs on PortAudio's thread as the stream becomes inactive; the global
  // lock may be held by the closing thread, so it is not taken here.
  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (self->closing_.load() || !self->error_) return;
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorCode != 0 && host->errorText && *host->errorText)
      self->error_(fmt::format("stream stopped: {}", host->errorText));
    else
      self->error_("stream stopped");
  }

  std::string name_;
  Direction direction_;
  std::size_t channels_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> closing_{false};
  bool thread_named_ = false;  // touched by the callback's thread only
};

class PortAudioLayer final : public DeviceLayer {
 public:
  void rescan() override {
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    if (g.open_streams > 0) return;
    if (g.initialized) {
      Pa_Terminate();
      g.initialized = false;
    }
    g.takes_48k.clear();
    (void)initialize_locked(g);  // a failure shows at the next call
  }

  Result<std::vector<Device>> devices(Direction direction) override {
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    auto indices = indices_locked(g, direction);
    if (!indices) return fail(indices.error());
    std::vector<Device> out;
    out.reserve(indices->size());
    for (const PaDeviceIndex index : *indices) out.push_back(device_locked(g, index));
    return out;
  }

  std::optional<Device> default_device(Direction direction) override {
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    if (!initialize_locked(g)) return std::nullopt;
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    const PaHostApiInfo* api_info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (!api_info) return std::nullopt;
    const PaDeviceIndex index =
        direction == Direction::Capture ? api_info->defaultInputDevice : api_info->defaultOutputDevice;
    if (index == paNoDevice || index < 0) return std::nullopt;
    return device_locked(g, index);
  }

  Result<StreamConfig> default_config(const Device& device, Direction direction) override {
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    auto index = resolve_locked(g, device, direction);
    if (!index) return fail(index.error());
    const PaDeviceInfo* info = Pa_GetDeviceInfo(*index);
    if (!info)
      return fail(
          fmt::format("audio {} device {} is gone", direction_word(direction), device.name.value_or("?")));
    const int max_channels = std::max(channels_of(*info, direction), 0);
    StreamConfig config;
    config.channels = static_cast<std::uint16_t>(std::min(max_channels, 1));
    config.rate_hz = info->defaultSampleRate >= 1.0
                         ? static_cast<std::uint32_t>(std::lround(info->defaultSampleRate))
                         : 48000;
    config.format = SampleFormat::I16;
    // 48 kHz where the device takes it: the codecs' rates divide it, so the
    // call resamples by whole factors, and a sound server running at 48 kHz
    // (PulseAudio's default, reported as 44.1 kHz through ALSA) need not
    // resample again.
    if (config.rate_hz != 48000 && config.channels > 0) {
      const auto key = std::pair{make_key(g.generation, *index), direction};
      auto known = g.takes_48k.find(key);
      if (known == g.takes_48k.end()) {
        PaStreamParameters probe{};
        probe.device = *index;
        probe.channelCount = config.channels;
        probe.sampleFormat = paInt16;
        probe.suggestedLatency =
            direction == Direction::Capture ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
        const bool capture = direction == Direction::Capture;
        const PaError answer =
            Pa_IsFormatSupported(capture ? &probe : nullptr, capture ? nullptr : &probe, 48000.0);
        known = g.takes_48k.emplace(key, answer == paFormatIsSupported).first;
      }
      if (known->second) config.rate_hz = 48000;
    }
    return config;
  }

  Result<std::unique_ptr<Stream>> build_input_stream(const Device& device, const StreamConfig& config,
                                                     InputCallback data, ErrorCallback error) override {
    return build(device, Direction::Capture, config, std::move(data), {}, std::move(error));
  }

  Result<std::unique_ptr<Stream>> build_output_stream(const Device& device, const StreamConfig& config,
                                                      OutputCallback data, ErrorCallback error) override {
    return build(device, Direction::Playback, config, {}, std::move(data), std::move(error));
  }

 private:
  static Result<std::unique_ptr<Stream>> build(const Device& device, Direction direction,
                                               const StreamConfig& config, InputCallback input,
                                               OutputCallback output, ErrorCallback error) {
    if (config.format != SampleFormat::I16)
      return fail(fmt::format("PortAudio streams here are I16, not {}", format_name(config.format)));
    auto& g = pa_global();
    std::lock_guard lock(g.mu);
    auto index = resolve_locked(g, device, direction);
    if (!index) return fail(index.error());
    auto stream = std::make_unique<PortAudioStream>(device.name.value_or("?"), direction,
                                                    std::max<int>(config.channels, 1), std::move(input),
                                                    std::move(output), std::move(error));
    if (auto r = stream->open_locked(g, *index, config); !r) return fail(r.error());
    return std::unique_ptr<Stream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<DeviceLayer> system_device_layer() {
  static auto* layer = new std::shared_ptr<DeviceLayer>(std::make_shared<PortAudioLayer>());
  return *layer;
}

}  // namespace zp::media::audio

// The application's local sounds: built-in tones and a looping WAV
// ringtone, played by the thread "tones" on one output device. Commands
// travel over a thread channel, so the sender never waits for audio. The
// output stream exists only while something plays: it is closed at the first
// 0.5 s pause in the commands after the last sound has ended.
#pragma once

#include "media/audio/device_layer.h"
#include "media/tones/synth.h"
#include "media/tones/tone.h"
#include "media/wav/wav.h"
#include "util/channel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace zp::media::tones {

namespace tone_cmd {
struct Play {
  Tone tone;
};
// Shared and read-only: the application keeps the parsed ringtone.
struct PlayWav {
  std::shared_ptr<const wav::Audio> audio;
};
struct Stop {};
struct SetDevice {
  std::optional<std::string> name;  // none: the system's default output
};
struct SetVolume {
  float factor = 1.0f;
};
}  // namespace tone_cmd

using ToneCmd =
    std::variant<tone_cmd::Play, tone_cmd::PlayWav, tone_cmd::Stop, tone_cmd::SetDevice, tone_cmd::SetVolume>;

// A WAV played in an endless loop, linearly interpolated.
struct WavSource {
  std::shared_ptr<const wav::Audio> audio;
  double step = 1.0;  // WAV rate / device rate
  double pos = 0.0;   // read position, in WAV samples

  float next_sample();
};

using ToneSource = std::variant<WavSource, Synth>;

struct TonePlayback {
  ToneSource source;
  float volume = 1.0f;  // the player's volume
};

// What the player thread and the device callback share; absent is silence.
struct SharedPlayback {
  std::mutex mutex;
  // Behind a pointer so that replacing it under the lock is a pointer swap.
  std::unique_ptr<TonePlayback> playback;  // guarded by mutex
};

// The data callback of a tone stream ("F32" and "I16" only): one lock per
// buffer, no allocation. `channels` 0 is taken as 1.
std::optional<audio::OutputCallback> tone_output_callback(audio::SampleFormat format, std::uint16_t channels,
                                                          std::shared_ptr<SharedPlayback> shared);

struct ToneOutput {
  std::unique_ptr<audio::Stream> stream;
  std::uint32_t rate_hz = 0;
};

// A started stream on the named device (else the default one), or nothing.
// Failures are not reported: the next play simply tries again.
std::optional<ToneOutput> open_tone_output(audio::DeviceLayer& layer, std::shared_ptr<SharedPlayback> shared,
                                           const std::optional<std::string>& device);

class TonePlayer {
 public:
  // Starts the detached thread "tones"; failing to start it is fatal.
  TonePlayer(std::shared_ptr<audio::DeviceLayer> layer, std::optional<std::string> device);

  TonePlayer(TonePlayer&&) noexcept = default;
  TonePlayer& operator=(TonePlayer&&) noexcept = default;
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  // Destroying the player closes the channel, which ends the thread.
  ~TonePlayer() = default;

  // False when the thread has ended; callers ignore it.
  bool send(ToneCmd cmd) const { return tx_.send(std::move(cmd)); }
  bool play(Tone tone) const { return send(tone_cmd::Play{tone}); }
  bool play_wav(std::shared_ptr<const wav::Audio> audio) const {
    return send(tone_cmd::PlayWav{std::move(audio)});
  }
  bool stop() const { return send(tone_cmd::Stop{}); }
  bool set_device(std::optional<std::string> name) const {
    return send(tone_cmd::SetDevice{std::move(name)});
  }
  bool set_volume(float factor) const { return send(tone_cmd::SetVolume{factor}); }

 private:
  util::ThreadSender<ToneCmd> tx_;
};

}  // namespace zp::media::tones

/*
 * Plays one local sound at a time from a thread of its own. TonePlayer only queues commands;
 * ToneThread takes them in order, opens the output stream when a sound needs it and puts the new
 * source into SharedPlayback. The device callback pulls samples from there through ToneWriter,
 * under the same mutex. The stream must not be closed while that mutex is held, because closing
 * waits for a callback that may itself be waiting for the lock.
 */
#include "media/tones/tone_player.h"

#include "media/audio/audio.h"
#include "media/audio/callbacks.h"
#include "media/sample.h"
#include "util/thread_name.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace zp::media::tones {
namespace {

using namespace std::chrono_literals;

// How long an open stream waits for a command before checking whether
// anything is left to play.
constexpr auto idle_check = 500ms;

// Merges the call operators of several lambdas into one object, so std::visit picks the one that
// fits the source's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Advances the source by one sample, so the caller must hold the playback mutex. A one-shot tone
// that has ended keeps giving 0 until the thread removes it.
float next_value(const std::unique_ptr<TonePlayback>& playback) {
  if (!playback) return 0.0f;
  const float v = std::visit(
      Overloaded{[](WavSource& w) { return w.next_sample(); }, [](Synth& s) { return s.next_sample(); }},
      playback->source);
  return v * playback->volume;
}

template <class T>
class ToneWriter {
 public:
  // The channel count is the step of the loop below; a step of 0 would never reach the end of the
  // buffer.
  ToneWriter(std::uint16_t channels, std::shared_ptr<SharedPlayback> shared)
      : channels_(std::max<std::size_t>(channels, 1)), shared_(std::move(shared)) {}

  // `samples` counts all channels together, and the source advances once per frame: 1024 samples
  // on 2 channels take 512 values, each written twice. Holding the lock for the whole buffer means
  // a sound is swapped between buffers, not inside one.
  void operator()(void* data, std::size_t samples) {
    T* out = static_cast<T*>(data);
    std::lock_guard lock(shared_->mutex);
    for (std::size_t at = 0; at < samples; at += channels_) {
      const float v = next_value(shared_->playback);
      T sample;
      if constexpr (std::is_same_v<T, float>)
        sample = v;
      else
        sample = float_to_i16(v * 32767.0f);
      // A last, partial frame gets the value in the channels it has.
      std::fill_n(out + at, std::min(channels_, samples - at), sample);
    }
  }

 private:
  std::size_t channels_;
  std::shared_ptr<SharedPlayback> shared_;
};

// Apart from `shared_`, which the callback also uses, this state is touched by the tone thread
// alone once run() has begun and needs no lock.
class ToneThread {
 public:
  ToneThread(std::shared_ptr<audio::DeviceLayer> layer, std::optional<std::string> device)
      : layer_(std::move(layer)), device_(std::move(device)), shared_(std::make_shared<SharedPlayback>()) {}

  void run(util::ThreadReceiver<ToneCmd> rx) {
    for (;;) {
      std::optional<ToneCmd> cmd;
      // An open stream needs the timed wait so that it can be closed when idle; without one there
      // is nothing to check, and the thread sleeps until a command comes. A closed channel leaves
      // `cmd` empty on either path.
      if (output_) {
        auto r = rx.receive_for(idle_check);
        if (r) {
          cmd = std::move(*r);
        } else if (r.error() == util::RecvStatus::TimedOut) {
          close_if_done();
          continue;
        }
      } else {
        cmd = rx.receive();
      }
      if (!cmd) break;  // the player is gone
      std::visit([this](auto& c) { handle(c); }, *cmd);
    }
    output_.reset();
    replace(nullptr);
  }

 private:
  void handle(tone_cmd::Play& c) {
    // The stream comes first because the synthesizer needs its rate. If none opens, the command is
    // dropped.
    if (!ensure_output()) return;
    replace(std::make_unique<TonePlayback>(TonePlayback{Synth(c.tone, output_->rate_hz), volume_}));
  }

  void handle(tone_cmd::PlayWav& c) {
    if (!ensure_output()) return;
    const double wav_rate = c.audio ? static_cast<double>(c.audio->rate_hz) : 0.0;
    // WAV samples to advance per device sample: a 44100 Hz file on a 48000 Hz device gives
    // 0.91875. The rate is read above, before the audio is moved away.
    const double step = wav_rate / static_cast<double>(std::max<std::uint32_t>(output_->rate_hz, 1));
    replace(std::make_unique<TonePlayback>(TonePlayback{WavSource{std::move(c.audio), step, 0.0}, volume_}));
  }

  // The stream stays open, silent, until the next idle check closes it.
  void handle(tone_cmd::Stop&) { replace(nullptr); }

  void handle(tone_cmd::SetDevice& c) {
    // Choosing the current device again must not cut off what is playing. A real change stops the
    // sound, and the next play command opens the new device.
    if (c.name == device_) return;
    device_ = std::move(c.name);
    output_.reset();
    replace(nullptr);
  }

  void handle(tone_cmd::SetVolume& c) {
    // Kept for later sounds as well as applied to the current one.
    volume_ = c.factor;
    std::lock_guard lock(shared_->mutex);
    if (shared_->playback) shared_->playback->volume = c.factor;
  }

  bool ensure_output() {
    if (!output_) output_ = open_tone_output(*layer_, shared_, device_);
    return output_.has_value();
  }

  // Swaps under the lock; the old playback is freed here, never in the callback.
  void replace(std::unique_ptr<TonePlayback> next) {
    // `next` is a parameter and outlives this guard, so the old playback is freed after the mutex
    // is released and the callback does not wait for it.
    std::lock_guard lock(shared_->mutex);
    shared_->playback.swap(next);
  }

  void close_if_done() {
    {
      std::lock_guard lock(shared_->mutex);
      auto& p = shared_->playback;
      const Synth* synth = p ? std::get_if<Synth>(&p->source) : nullptr;
      // A WAV or a looping tone is never done and holds the stream open until another command
      // replaces it.
      const bool done = !p || (synth && synth->finished());
      if (!done) return;
      p.reset();
    }
    // Outside the lock: closing waits for a callback in progress, which takes it.
    output_.reset();
  }

  std::shared_ptr<audio::DeviceLayer> layer_;
  std::optional<std::string> device_;
  std::shared_ptr<SharedPlayback> shared_;
  float volume_ = 1.0f;
  std::optional<ToneOutput> output_;
};

}  // namespace

float WavSource::next_sample() {
  if (!audio || audio->samples.empty()) return 0.0f;
  const auto& samples = audio->samples;
  const auto count = static_cast<double>(samples.size());
  // The remainder is kept, so the loop does not drift: with 100 samples, position 100.4 goes on at
  // 0.4.
  if (pos >= count) pos = std::fmod(pos, count);  // the WAV loops endlessly
  const auto i = static_cast<std::size_t>(pos);
  const double fraction = pos - static_cast<double>(i);
  const double a = samples[i];
  // The last sample blends into the first, which leaves no step where the loop closes.
  const double b = samples[i + 1 < samples.size() ? i + 1 : 0];
  pos += step;
  // Scales the 16-bit range to -1.0 up to just under 1.0: a quarter of the way from 1000 to 2000
  // is 1250, or about 0.038.
  return static_cast<float>((a + (b - a) * fraction) / 32768.0);
}

std::optional<audio::OutputCallback> tone_output_callback(audio::SampleFormat format, std::uint16_t channels,
                                                          std::shared_ptr<SharedPlayback> shared) {
  switch (format) {
    case audio::SampleFormat::F32:
      return ToneWriter<float>(channels, std::move(shared));
    case audio::SampleFormat::I16:
      return ToneWriter<std::int16_t>(channels, std::move(shared));
    default:
      return std::nullopt;
  }
}

std::optional<ToneOutput> open_tone_output(audio::DeviceLayer& layer, std::shared_ptr<SharedPlayback> shared,
                                           const std::optional<std::string>& device) {
  const auto chosen = audio::choose_device(layer, audio::Direction::Playback, device);
  if (!chosen) return std::nullopt;
  const auto config = layer.default_config(*chosen, audio::Direction::Playback);
  if (!config) return std::nullopt;
  auto callback = tone_output_callback(config->format, config->channels, std::move(shared));
  if (!callback) return std::nullopt;  // U16 and the rest: calls work there, tones do not
  auto stream = layer.build_output_stream(*chosen, *config, std::move(*callback),
                                          audio::stream_error_callback(audio::StreamRole::Tone));
  // A stream that fails to start is destroyed on return, so the caller gets either a running
  // stream or nothing.
  if (!stream || !(*stream)->start()) return std::nullopt;
  return ToneOutput{std::move(*stream), config->rate_hz};
}

TonePlayer::TonePlayer(std::shared_ptr<audio::DeviceLayer> layer, std::optional<std::string> device) {
  auto [tx, rx] = util::thread_channel<ToneCmd>();
  try {
    // The lambda owns both the thread object and the receiver, so the detached thread does not
    // depend on this player's address and the player can be moved. `mutable` lets it move the
    // receiver into run().
    std::thread([thread = ToneThread(std::move(layer), std::move(device)), rx = std::move(rx)]() mutable {
      util::name_this_thread("tones");
      thread.run(std::move(rx));
    }).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn tone thread\n", stderr);
    std::abort();
  }
  tx_ = std::move(tx);
}

}  // namespace zp::media::tones

/*
 * Builds the function objects that carry samples between device buffers and the mono ring. The
 * factories choose a template instance by sample format once, so the per-sample loops need no
 * format switch. Capture mixes each device frame down to one value and pushes it; Playback pops
 * values and copies each to every channel. Both work through the device buffer in pieces no longer
 * than their scratch buffer.
 */
#include "media/audio/callbacks.h"

#include "media/audio/sample_convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zp::media::audio {
namespace {

template <class T>
class Capture {
 public:
  // Both minimums matter to the loop below: zero channels would divide by zero, and an empty
  // scratch buffer would make every piece zero frames long, so the loop would never end.
  Capture(std::uint16_t channels, std::shared_ptr<RingBuffer> ring, std::size_t max_frames)
      : channels_(std::max<std::size_t>(channels, 1)),
        ring_(std::move(ring)),
        scratch_(std::max<std::size_t>(max_frames, 1)) {}

  void operator()(const void* data, std::size_t samples) {
    const T* in = static_cast<const T*>(data);
    std::size_t frames = samples / channels_;  // a trailing partial frame is ignored
    while (frames > 0) {
      // With a scratch of 8000, a buffer of 20000 frames goes through as 8000, 8000 and 4000.
      const std::size_t n = std::min(frames, scratch_.size());
      for (std::size_t i = 0; i < n; ++i)
        scratch_[i] = frame_to_i16(std::span<const T>(in + i * channels_, channels_));
      ring_->push(std::span<const std::int16_t>(scratch_.data(), n));
      in += n * channels_;
      frames -= n;
    }
  }

 private:
  std::size_t channels_;
  std::shared_ptr<RingBuffer> ring_;
  std::vector<std::int16_t> scratch_;
};

template <class T>
class Playback {
 public:
  Playback(std::uint16_t channels, std::shared_ptr<RingBuffer> ring, std::size_t max_frames)
      : channels_(std::max<std::size_t>(channels, 1)),
        ring_(std::move(ring)),
        scratch_(std::max<std::size_t>(max_frames, 1)) {}

  void operator()(void* data, std::size_t samples) {
    T* out = static_cast<T*>(data);
    std::size_t frames = samples / channels_;  // a trailing partial frame is left alone
    while (frames > 0) {
      const std::size_t n = std::min(frames, scratch_.size());
      // The ring may hold less than was asked for, and the callback does not wait for more: with n
      // 480 and taken 300, frames 300 to 479 become silence.
      const std::size_t taken = ring_->pop(std::span<std::int16_t>(scratch_.data(), n));
      for (std::size_t i = 0; i < n; ++i) {
        // Past the taken count the scratch buffer still holds samples from earlier use, which must
        // not be played. Silence depends on the type, since zero is not the midpoint of an
        // unsigned format.
        const T value = i < taken ? from_i16<T>(scratch_[i]) : silence<T>();
        // Samples are interleaved, so in stereo frame 3 fills samples 6 and 7.
        std::fill_n(out + i * channels_, channels_, value);
      }
      out += n * channels_;
      frames -= n;
    }
  }

 private:
  std::size_t channels_;
  std::shared_ptr<RingBuffer> ring_;
  std::vector<std::int16_t> scratch_;
};

}  // namespace

// Room for one second of audio, but at least 4096 frames: 48000 Hz gives 48000, and a rate of 0
// still gives 4096.
std::size_t scratch_frames(std::uint32_t rate_hz) { return std::max<std::size_t>(rate_hz, 4096); }

std::optional<InputCallback> input_callback(SampleFormat format, std::uint16_t channels,
                                            std::shared_ptr<RingBuffer> capture, std::size_t max_frames) {
  switch (format) {
    case SampleFormat::I16:
      return Capture<std::int16_t>(channels, std::move(capture), max_frames);
    case SampleFormat::U16:
      return Capture<std::uint16_t>(channels, std::move(capture), max_frames);
    case SampleFormat::F32:
      return Capture<float>(channels, std::move(capture), max_frames);
    default:
      // open() turns this into its "unsupported device ... sample format" error.
      return std::nullopt;
  }
}

std::optional<OutputCallback> output_callback(SampleFormat format, std::uint16_t channels,
                                              std::shared_ptr<RingBuffer> playback, std::size_t max_frames) {
  switch (format) {
    case SampleFormat::I16:
      return Playback<std::int16_t>(channels, std::move(playback), max_frames);
    case SampleFormat::U16:
      return Playback<std::uint16_t>(channels, std::move(playback), max_frames);
    case SampleFormat::F32:
      return Playback<float>(channels, std::move(playback), max_frames);
    default:
      return std::nullopt;
  }
}

ErrorCallback stream_error_callback(StreamRole role) {
  const char* what = role == StreamRole::Input    ? "audio input error"
                     : role == StreamRole::Output ? "audio output error"
                                                  : "tone output error";
  // Capturing the bare pointer is enough: it points to a string literal, which outlives any
  // stream.
  return [what](std::string_view description) {
    // The line is formatted whole and written in one call, so that messages from two streams do
    // not mix within a line.
    const std::string line = fmt::format("{}: {}\n", what, description);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

}  // namespace zp::media::audio

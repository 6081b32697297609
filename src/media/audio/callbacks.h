// The data callbacks of a call's two device streams and the error callback
// of every stream the program opens. A data callback converts between the
// device's format and channels and the call's mono 16-bit ring, touching the
// ring once per device buffer; its scratch buffer is made when the stream is
// built, so the callback itself never allocates.
#pragma once

#include "media/audio/device_layer.h"
#include "media/ring_buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace zp::media::audio {

// Device buffers up to this many frames take one ring operation; longer ones
// (never seen in practice) are handled in pieces of this size.
std::size_t scratch_frames(std::uint32_t rate_hz);

// None for a format calls do not take (anything but I16, U16 and F32).
// `channels` is the stream's count; 0 is taken as 1.
std::optional<InputCallback> input_callback(SampleFormat format, std::uint16_t channels,
                                            std::shared_ptr<RingBuffer> capture, std::size_t max_frames);
std::optional<OutputCallback> output_callback(SampleFormat format, std::uint16_t channels,
                                              std::shared_ptr<RingBuffer> playback, std::size_t max_frames);

enum class StreamRole : std::uint8_t { Input, Output, Tone };

// Writes "audio input error: {}", "audio output error: {}" or
// "tone output error: {}" as one line to standard error. Nothing else.
ErrorCallback stream_error_callback(StreamRole role);

}  // namespace zp::media::audio

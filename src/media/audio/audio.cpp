/*
 * Picks a call's two devices, connects them to its rings and keeps them running for as long as the
 * call's audio thread lives. The thread body calls open(), which goes from device choice through
 * configuration and callbacks to built and started streams, and leaves at the first error. The
 * thread then sends either the rates or the error text, and on success blocks until it is stopped.
 * Audio itself never passes through this thread: the callbacks share the rings with the rest of
 * the call.
 */
#include "media/audio/audio.h"

#include "media/audio/callbacks.h"

#include <fmt/format.h>

#include <utility>

namespace zp::media::audio {
namespace {

std::vector<std::string> device_names(DeviceLayer& layer, Direction direction) {
  std::vector<std::string> names;
  auto devices = layer.devices(direction);
  if (!devices) return names;
  for (auto& d : *devices) {
    if (d.name) names.push_back(std::move(*d.name));  // a name that cannot be read is skipped
  }
  return names;
}

}  // namespace

DeviceNames list_devices(DeviceLayer& layer) {
  // One rescan serves both directions and has to come first; where the layer declines it, the
  // names come from its existing list.
  layer.rescan();
  DeviceNames out;
  out.inputs = device_names(layer, Direction::Capture);
  out.outputs = device_names(layer, Direction::Playback);
  return out;
}

std::optional<Device> find_device_by_name(DeviceLayer& layer, Direction direction, const std::string& name) {
  auto devices = layer.devices(direction);
  // A failed enumeration counts as "not found", so choose_device() goes on to rescan and then to
  // the default device.
  if (!devices) return std::nullopt;
  for (auto& d : *devices) {
    if (d.name && *d.name == name) return std::move(d);
  }
  return std::nullopt;
}

std::optional<Device> choose_device(DeviceLayer& layer, Direction direction,
                                    const std::optional<std::string>& name) {
  if (name) {
    // The list at hand is tried first, so a rescan is paid for only on a miss. A headset plugged
    // in since then misses here and is found by the second lookup.
    if (auto d = find_device_by_name(layer, direction, *name)) return d;
    // Perhaps plugged in since the list was read.
    layer.rescan();
    if (auto d = find_device_by_name(layer, direction, *name)) return d;
  }
  return layer.default_device(direction);
}

Result<AudioStreams> open(DeviceLayer& layer, std::shared_ptr<RingBuffer> capture,
                          std::shared_ptr<RingBuffer> playback,
                          const std::optional<std::string>& input_device,
                          const std::optional<std::string>& output_device) {
  // Both devices are chosen before either is configured: a missing output
  // fails the open even when the input is there.
  const auto in = choose_device(layer, Direction::Capture, input_device);
  if (!in) return fail("no audio input device");
  const auto out = choose_device(layer, Direction::Playback, output_device);
  if (!out) return fail("no audio output device");

  auto in_config = layer.default_config(*in, Direction::Capture);
  if (!in_config) return fail(std::move(in_config.error()));
  auto out_config = layer.default_config(*out, Direction::Playback);
  if (!out_config) return fail(std::move(out_config.error()));

  // The callback takes over this reference to the ring, and its scratch buffer is sized from the
  // device's own rate.
  auto in_callback = input_callback(in_config->format, in_config->channels, std::move(capture),
                                    scratch_frames(in_config->rate_hz));
  if (!in_callback)
    return fail(fmt::format("unsupported device input sample format: {}", format_name(in_config->format)));
  // Built but not yet running: if a later step fails, returning destroys this stream and so closes
  // the input device.
  auto input = layer.build_input_stream(*in, *in_config, std::move(*in_callback),
                                        stream_error_callback(StreamRole::Input));
  if (!input) return fail(std::move(input.error()));

  auto out_callback = output_callback(out_config->format, out_config->channels, std::move(playback),
                                      scratch_frames(out_config->rate_hz));
  if (!out_callback)
    return fail(fmt::format("unsupported device output sample format: {}", format_name(out_config->format)));
  auto output = layer.build_output_stream(*out, *out_config, std::move(*out_callback),
                                          stream_error_callback(StreamRole::Output));
  if (!output) return fail(std::move(output.error()));

  // A failed start releases both streams on the way out.
  if (auto r = (*input)->start(); !r) return fail(std::move(r.error()));
  if (auto r = (*output)->start(); !r) return fail(std::move(r.error()));
  // The two rates are independent, say 44100 in and 48000 out. Nothing here resamples, so each
  // ring carries samples at its own device's rate.
  return AudioStreams{std::move(*input), std::move(*output), in_config->rate_hz, out_config->rate_hz};
}

void audio_thread(AudioThreadStart start) {
  // The layer must not be null. As a local, the streams object is destroyed before the parameter
  // holding the layer, so the streams close while that reference still exists.
  auto streams = open(*start.layer, std::move(start.capture), std::move(start.playback), start.input_device,
                      start.output_device);
  if (!streams) {
    start.opened.send(std::unexpected(streams.error().to_string()));
    return;
  }
  // A session that stopped waiting is no reason to give up the devices early.
  start.opened.send(DeviceRates{streams->input_rate_hz, streams->output_rate_hz});
  start.opened.reset();
  (void)start.stop.receive();  // a message, or the last sender gone
}

}  // namespace zp::media::audio

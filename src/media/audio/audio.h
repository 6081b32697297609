// A call's sound devices: the device lists for the settings page, the two
// device streams of a call feeding and draining its rings, and the per-call
// audio thread that holds those streams until the call's media ends.
#pragma once

#include "media/audio/device_layer.h"
#include "media/ring_buffer.h"
#include "util/channel.h"
#include "util/error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zp::media::audio {

struct DeviceNames {
  std::vector<std::string> inputs;   // devices that can capture
  std::vector<std::string> outputs;  // devices that can play
};

// Reads the device list afresh and names the devices of each kind in
// enumeration order, neither sorted nor de-duplicated. Blocks on the sound
// system; an enumeration that fails gives an empty list.
DeviceNames list_devices(DeviceLayer& layer);

// The first device of that kind whose name equals `name` byte for byte.
std::optional<Device> find_device_by_name(DeviceLayer& layer, Direction direction, const std::string& name);

// The named device, else (no name, or no such device) the default one.
std::optional<Device> choose_device(DeviceLayer& layer, Direction direction,
                                    const std::optional<std::string>& name);

// Both streams run while this exists; destroying it stops and closes them.
struct AudioStreams {
  std::unique_ptr<Stream> input;
  std::unique_ptr<Stream> output;
  std::uint32_t input_rate_hz = 0;
  std::uint32_t output_rate_hz = 0;
};

[[nodiscard]] Result<AudioStreams> open(DeviceLayer& layer, std::shared_ptr<RingBuffer> capture,
                                        std::shared_ptr<RingBuffer> playback,
                                        const std::optional<std::string>& input_device,
                                        const std::optional<std::string>& output_device);

struct DeviceRates {
  std::uint32_t input_hz = 0;
  std::uint32_t output_hz = 0;
  friend bool operator==(const DeviceRates&, const DeviceRates&) = default;
};

// The audio thread's one message: the two device rates, or why the devices
// did not open (the error's whole chain).
using AudioOpened = std::expected<DeviceRates, std::string>;

struct AudioStop {};

struct AudioThreadStart {
  std::shared_ptr<DeviceLayer> layer;
  util::ThreadReceiver<AudioStop> stop;  // a message, or its last sender gone, ends the thread
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
  std::shared_ptr<RingBuffer> capture;
  std::shared_ptr<RingBuffer> playback;
  util::AsyncSender<AudioOpened> opened;  // one-shot
};

// The body of a call's audio thread: opens the devices, reports the outcome
// once, then holds the streams until told to stop. Retries nothing, logs nothing.
void audio_thread(AudioThreadStart start);

}  // namespace zp::media::audio

// The seam between call media and the sound system: device enumeration by
// name, the default devices and their default stream configuration, and
// streams that call a data callback on the sound system's own thread. The
// program uses system_device_layer(); tests hand in a fake.
#pragma once

#include "util/error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zp::media::audio {

enum class Direction : std::uint8_t { Capture, Playback };

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 1;  // interleaved; a layer may report 0
  std::uint32_t rate_hz = 48000;
  SampleFormat format = SampleFormat::I16;

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// One device as the layer enumerated it. `key` means something only to the
// layer that made it; a name the layer could not read is absent.
struct Device {
  std::uint64_t key = 0;
  std::optional<std::string> name;
};

// Interleaved samples in the stream's format; `samples` counts all channels.
// Run on the sound system's thread: they must not allocate, log or block.
using InputCallback = std::function<void(const void* data, std::size_t samples)>;
using OutputCallback = std::function<void(void* data, std::size_t samples)>;
// A running stream failed or lost its device; the text is the layer's.
using ErrorCallback = std::function<void(std::string_view description)>;

// A built stream. Destroying it stops it (waiting for a callback in
// progress) and closes it.
class Stream {
 public:
  virtual ~Stream() = default;
  [[nodiscard]] virtual Result<void> start() = 0;
};

class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;

  // Reads the device list afresh where the layer keeps a snapshot. A layer
  // may decline (PortAudio can only while none of its streams is open).
  virtual void rescan() {}

  // The devices able to capture (or play), in enumeration order.
  [[nodiscard]] virtual Result<std::vector<Device>> devices(Direction direction) = 0;
  [[nodiscard]] virtual std::optional<Device> default_device(Direction direction) = 0;
  [[nodiscard]] virtual Result<StreamConfig> default_config(const Device& device, Direction direction) = 0;

  [[nodiscard]] virtual Result<std::unique_ptr<Stream>> build_input_stream(const Device& device,
                                                                           const StreamConfig& config,
                                                                           InputCallback data,
                                                                           ErrorCallback error) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Stream>> build_output_stream(const Device& device,
                                                                            const StreamConfig& config,
                                                                            OutputCallback data,
                                                                            ErrorCallback error) = 0;
};

// The sound system of this platform (PortAudio here), shared by the whole
// process and never destroyed: detached threads may still hold streams at exit.
std::shared_ptr<DeviceLayer> system_device_layer();

}  // namespace zp::media::audio

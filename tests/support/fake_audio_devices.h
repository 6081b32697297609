// A device layer for tests: devices and defaults set up by the test, streams
// driven by the test itself (hand an input stream a buffer, ask an output
// stream for one), running errors and disappearing devices on demand, and
// every stream's life recorded with its times.
#pragma once

#include "media/audio/device_layer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zp::test {

struct FakeDevice {
  std::optional<std::string> name;  // none: a name the layer cannot read
  bool capture = false;
  bool playback = false;
  media::audio::StreamConfig config;        // its default configuration, either direction
  std::optional<std::string> config_error;  // reading the default configuration fails
  std::optional<std::string> build_error;   // building a stream fails
  std::optional<std::string> start_error;   // starting a stream fails
};

class FakeStream {
 public:
  using Clock = std::chrono::steady_clock;

  FakeStream(std::string device, media::audio::Direction direction, media::audio::StreamConfig config,
             media::audio::InputCallback input, media::audio::OutputCallback output,
             media::audio::ErrorCallback error);

  const std::string& device() const { return device_; }
  media::audio::Direction direction() const { return direction_; }
  const media::audio::StreamConfig& config() const { return config_; }
  Clock::time_point built_at() const { return built_at_; }

  bool started() const;
  bool running() const;  // started, not paused, not closed
  bool closed() const;
  std::optional<Clock::time_point> closed_at() const;
  bool wait_started(std::chrono::milliseconds timeout) const;
  bool wait_closed(std::chrono::milliseconds timeout) const;

  // Input: hands the data callback one device buffer (interleaved, `samples`
  // over all channels). False, and no call, unless the stream is running.
  bool deliver(const void* data, std::size_t samples);
  template <class T>
  bool deliver(const std::vector<T>& samples) {
    return deliver(samples.data(), samples.size());
  }

  // Output: asks the data callback to fill a device buffer of `samples`,
  // first filled with `prefill` so that untouched samples show. None unless
  // the stream is running.
  template <class T>
  std::optional<std::vector<T>> render(std::size_t samples, T prefill = T{}) {
    std::vector<T> buffer(samples, prefill);
    if (!render_into(buffer.data(), samples)) return std::nullopt;
    return buffer;
  }

  // A failure while running: the error callback gets `description`.
  void fail(const std::string& description);
  // The device went away: the error callback hears of it and the stream
  // stays paused (no more callbacks).
  void disappear();

  // What the stream handle does.
  void mark_started();
  void mark_closed();

 private:
  bool render_into(void* data, std::size_t samples);

  std::string device_;
  media::audio::Direction direction_;
  media::audio::StreamConfig config_;
  Clock::time_point built_at_ = Clock::now();
  media::audio::InputCallback input_;
  media::audio::OutputCallback output_;
  media::audio::ErrorCallback error_;

  // Held across each callback, as a real stream's close waits for one.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;                        // guarded by mutex_
  bool paused_ = false;                         // guarded by mutex_
  std::optional<Clock::time_point> closed_at_;  // guarded by mutex_
};

class FakeDeviceLayer final : public media::audio::DeviceLayer {
 public:
  // Devices enumerate in the order they were added.
  void add(FakeDevice device);
  // Gone from the lists and defaults; its running streams hear of it.
  void remove(const std::string& name);
  void set_default(media::audio::Direction direction, std::optional<std::string> name);
  void fail_enumeration(media::audio::Direction direction, bool fail);

  std::size_t rescans() const;
  // Every stream built so far, oldest first.
  std::vector<std::shared_ptr<FakeStream>> streams() const;
  // The `n`-th stream ever built (0 = first), waiting for it to be built and started.
  std::shared_ptr<FakeStream> wait_for_stream(std::size_t n, std::chrono::milliseconds timeout) const;

  void rescan() override;
  Result<std::vector<media::audio::Device>> devices(media::audio::Direction direction) override;
  std::optional<media::audio::Device> default_device(media::audio::Direction direction) override;
  Result<media::audio::StreamConfig> default_config(const media::audio::Device& device,
                                                    media::audio::Direction direction) override;
  Result<std::unique_ptr<media::audio::Stream>> build_input_stream(
      const media::audio::Device& device, const media::audio::StreamConfig& config,
      media::audio::InputCallback data, media::audio::ErrorCallback error) override;
  Result<std::unique_ptr<media::audio::Stream>> build_output_stream(
      const media::audio::Device& device, const media::audio::StreamConfig& config,
      media::audio::OutputCallback data, media::audio::ErrorCallback error) override;

 private:
  struct Entry {
    FakeDevice device;
    bool removed = false;
  };

  Result<std::unique_ptr<media::audio::Stream>> build(const media::audio::Device& device,
                                                      media::audio::Direction direction,
                                                      const media::audio::StreamConfig& config,
                                                      media::audio::InputCallback input,
                                                      media::audio::OutputCallback output,
                                                      media::audio::ErrorCallback error);
  const Entry* entry_locked(const media::audio::Device& device) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;                        // guarded by mutex_
  std::optional<std::string> default_input_;          // guarded by mutex_
  std::optional<std::string> default_output_;         // guarded by mutex_
  bool fail_capture_ = false;                         // guarded by mutex_
  bool fail_playback_ = false;                        // guarded by mutex_
  std::size_t rescans_ = 0;                           // guarded by mutex_
  std::vector<std::shared_ptr<FakeStream>> streams_;  // guarded by mutex_
};

}  // namespace zp::test

/*
 * Implements an audio device layer whose streams are driven by the test instead of by hardware.
 * build() makes a FakeStream, keeps it in streams_ for the test and gives the caller a
 * FakeStreamHandle that shares it. Starting or destroying the handle marks the stream, while the
 * test pushes buffers and errors through the stored callbacks. The layer and each stream have
 * their own mutex and condition variable.
 */
#include "fake_audio_devices.h"

#include <utility>

namespace zp::test {

using media::audio::Device;
using media::audio::Direction;
using media::audio::StreamConfig;

FakeStream::FakeStream(std::string device, Direction direction, StreamConfig config,
                       media::audio::InputCallback input, media::audio::OutputCallback output,
                       media::audio::ErrorCallback error)
    : device_(std::move(device)),
      direction_(direction),
      config_(config),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)) {}

bool FakeStream::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool FakeStream::running() const {
  std::lock_guard lock(mutex_);
  return started_ && !paused_ && !closed_at_;
}

bool FakeStream::closed() const {
  std::lock_guard lock(mutex_);
  return closed_at_.has_value();
}

std::optional<FakeStream::Clock::time_point> FakeStream::closed_at() const {
  std::lock_guard lock(mutex_);
  return closed_at_;
}

// started_ is not reset on close, so this also succeeds for a stream that was started and has
// closed since.
bool FakeStream::wait_started(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return started_; });
}

bool FakeStream::wait_closed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_at_.has_value(); });
}

// The callback runs with mutex_ held, so it must not call a locking method of this stream or
// destroy its handle: the mutex is not recursive. A playback stream has no input callback and gets
// false.
bool FakeStream::deliver(const void* data, std::size_t samples) {
  std::lock_guard lock(mutex_);
  if (!started_ || paused_ || closed_at_ || !input_) return false;
  input_(data, samples);
  return true;
}

bool FakeStream::render_into(void* data, std::size_t samples) {
  std::lock_guard lock(mutex_);
  if (!started_ || paused_ || closed_at_ || !output_) return false;
  output_(data, samples);
  return true;
}

// Leaves the stream's state alone, so a running stream still takes buffers afterwards and can fail
// again.
void FakeStream::fail(const std::string& description) {
  std::lock_guard lock(mutex_);
  if (error_ && !closed_at_) error_(description);
}

void FakeStream::disappear() {
  std::lock_guard lock(mutex_);
  if (closed_at_ || paused_) return;
  // Set before the callback, and tested above, so a second call does not report the loss again.
  paused_ = true;
  if (error_) error_("the device is no longer available");
}

void FakeStream::mark_started() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  changed_.notify_all();
}

// Taking the mutex waits for a callback in progress. Once this returns, closed_at_ keeps any later
// one from running, so the handle's owner may free what its callbacks use.
void FakeStream::mark_closed() {
  {
    std::lock_guard lock(mutex_);
    closed_at_ = Clock::now();
  }
  changed_.notify_all();
}

namespace {

// The owner's end of a stream. Destroying it closes the stream, but the FakeStream lives on in the
// layer's list, where a test can still read its times.
class FakeStreamHandle final : public media::audio::Stream {
 public:
  FakeStreamHandle(std::shared_ptr<FakeStream> stream, std::optional<std::string> start_error)
      : stream_(std::move(stream)), start_error_(std::move(start_error)) {}
  FakeStreamHandle(const FakeStreamHandle&) = delete;
  FakeStreamHandle& operator=(const FakeStreamHandle&) = delete;
  ~FakeStreamHandle() override { stream_->mark_closed(); }

  Result<void> start() override {
    // The stream stays unstarted here, so wait_for_stream() runs into its timeout and returns null
    // for it.
    if (start_error_) return fail(*start_error_);
    stream_->mark_started();
    return {};
  }

 private:
  std::shared_ptr<FakeStream> stream_;
  std::optional<std::string> start_error_;
};

}  // namespace

void FakeDeviceLayer::add(FakeDevice device) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(device), false});
}

// Entries are flagged, not erased, because a Device's key is its index in entries_. Removing the
// middle one of three must leave key 2 pointing at the third.
void FakeDeviceLayer::remove(const std::string& name) {
  std::vector<std::shared_ptr<FakeStream>> affected;
  {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
      if (e.device.name == name) e.removed = true;
    }
    if (default_input_ == name) default_input_.reset();
    if (default_output_ == name) default_output_.reset();
    for (const auto& s : streams_) {
      if (s->device() == name) affected.push_back(s);
    }
  }
  // Called without the layer's mutex: an error callback may come back to the layer, for example to
  // list devices, and would deadlock if it were held.
  for (const auto& s : affected) s->disappear();
}

void FakeDeviceLayer::set_default(Direction direction, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  (direction == Direction::Capture ? default_input_ : default_output_) = std::move(name);
}

void FakeDeviceLayer::fail_enumeration(Direction direction, bool fail) {
  std::lock_guard lock(mutex_);
  (direction == Direction::Capture ? fail_capture_ : fail_playback_) = fail;
}

std::size_t FakeDeviceLayer::rescans() const {
  std::lock_guard lock(mutex_);
  return rescans_;
}

std::vector<std::shared_ptr<FakeStream>> FakeDeviceLayer::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStream> FakeDeviceLayer::wait_for_stream(std::size_t n,
                                                             std::chrono::milliseconds timeout) const {
  // One deadline covers both waits: with a timeout of 500 ms and a stream built after 300 ms,
  // about 200 ms remain for its start.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<FakeStream> stream;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return streams_.size() > n; })) return nullptr;
    // The shared pointer is copied so that the wait for the start happens outside the layer's lock
    // and other threads can go on using the layer.
    stream = streams_[n];
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Time left may be negative by now; with zero, a stream that has already started is still
  // returned.
  return stream->wait_started(std::max(left, std::chrono::milliseconds(0))) ? stream : nullptr;
}

void FakeDeviceLayer::rescan() {
  std::lock_guard lock(mutex_);
  // Only counted. devices() reads entries_ directly, so added and removed devices show without a
  // rescan.
  ++rescans_;
}

Result<std::vector<Device>> FakeDeviceLayer::devices(Direction direction) {
  std::lock_guard lock(mutex_);
  if (direction == Direction::Capture ? fail_capture_ : fail_playback_) return fail("enumeration failed");
  std::vector<Device> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    const bool able = direction == Direction::Capture ? e.device.capture : e.device.playback;
    // The key is the position among all entries, not in this list: with a microphone at 0 and a
    // speaker at 1, the playback list holds one device with key 1.
    if (able && !e.removed) out.push_back(Device{i, e.device.name});
  }
  return out;
}

std::optional<Device> FakeDeviceLayer::default_device(Direction direction) {
  std::lock_guard lock(mutex_);
  const auto& name = direction == Direction::Capture ? default_input_ : default_output_;
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The first match wins when names repeat. An entry without a name cannot match, as the
    // default's name is set here.
    if (!entries_[i].removed && entries_[i].device.name == name) return Device{i, name};
  }
  return std::nullopt;
}

// The caller must hold mutex_, and may use the pointer only while holding it, since add() can
// reallocate entries_.
const FakeDeviceLayer::Entry* FakeDeviceLayer::entry_locked(const Device& device) const {
  if (device.key >= entries_.size() || entries_[device.key].removed) return nullptr;
  return &entries_[device.key];
}

Result<StreamConfig> FakeDeviceLayer::default_config(const Device& device, Direction) {
  std::lock_guard lock(mutex_);
  const Entry* e = entry_locked(device);
  if (!e) return fail("the device is no longer available");
  if (e->device.config_error) return fail(*e->device.config_error);
  return e->device.config;
}

Result<std::unique_ptr<media::audio::Stream>> FakeDeviceLayer::build_input_stream(
    const Device& device, const StreamConfig& config, media::audio::InputCallback data,
    media::audio::ErrorCallback error) {
  // The empty output callback is what makes render() return nothing on a capture stream.
  return build(device, Direction::Capture, config, std::move(data), {}, std::move(error));
}

Result<std::unique_ptr<media::audio::Stream>> FakeDeviceLayer::build_output_stream(
    const Device& device, const StreamConfig& config, media::audio::OutputCallback data,
    media::audio::ErrorCallback error) {
  return build(device, Direction::Playback, config, {}, std::move(data), std::move(error));
}

Result<std::unique_ptr<media::audio::Stream>> FakeDeviceLayer::build(
    const Device& device, Direction direction, const StreamConfig& config, media::audio::InputCallback input,
    media::audio::OutputCallback output, media::audio::ErrorCallback error) {
  std::shared_ptr<FakeStream> stream;
  std::optional<std::string> start_error;
  {
    std::lock_guard lock(mutex_);
    const Entry* e = entry_locked(device);
    if (!e) return fail("the device is no longer available");
    if (e->device.build_error) return fail(*e->device.build_error);
    // Copied under the lock because the entry must not be touched after it.
    start_error = e->device.start_error;
    stream = std::make_shared<FakeStream>(e->device.name.value_or(""), direction, config, std::move(input),
                                          std::move(output), std::move(error));
    streams_.push_back(stream);
  }
  // Wakes wait_for_stream(), which then waits on the stream itself for the start.
  changed_.notify_all();
  return std::unique_ptr<media::audio::Stream>(
      std::make_unique<FakeStreamHandle>(std::move(stream), start_error));
}

}  // namespace zp::test

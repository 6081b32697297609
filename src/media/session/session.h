// The media of one established call: the sound devices on an audio thread of
// its own, the rings between them and the RTP tasks, the RTP send and receive
// tasks and the call's recording. Releasing the session stops all of it.
#pragma once

#include "media/audio/audio.h"
#include "media/media_params.h"
#include "media/session/media_log.h"
#include "util/channel.h"
#include "util/guarded.h"
#include "util/task.h"
#include "util/udp_socket.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zp::media {

class RecordingSlot;

class MediaSession {
 public:
  // Receives every log text of the session's media side, already tagged
  // ("[MEDIA] " in front of a text without a tag of its own).
  using LogFn = MediaLog;

  // What the program leaves at its defaults and tests replace.
  struct Options {
    // None: the system's sound devices.
    std::shared_ptr<audio::DeviceLayer> device_layer;
    // How long the call waits for the devices to open before it goes on
    // without them.
    std::chrono::milliseconds audio_open_timeout{3000};
  };

  [[nodiscard]] static asio::awaitable<std::unique_ptr<MediaSession>> start(
      MediaParams params, std::shared_ptr<util::UdpSocket> socket,
      std::shared_ptr<std::atomic<bool>> muted, LogFn log);
  [[nodiscard]] static asio::awaitable<std::unique_ptr<MediaSession>> start(
      MediaParams params, std::shared_ptr<util::UdpSocket> socket,
      std::shared_ptr<std::atomic<bool>> muted, LogFn log, Options options);

  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
  // Releases the media: stops both RTP tasks, zeroes the level meters,
  // completes a running recording (waiting for its file) and lets the audio
  // thread close the devices.
  ~MediaSession();

  // Stops both RTP tasks and waits until they have ended; the destructor
  // then has nothing in flight to race with. Optional.
  asio::awaitable<void> stop();

  // Where RTP goes now; the send task reads it every tick.
  asio::ip::udp::endpoint remote() const;
  void set_remote(const asio::ip::udp::endpoint& remote);
  // Our own hold: while set, the send task sends silence in place of the
  // microphone (timestamps run on as usual).
  void set_hold(bool held);
  bool held() const;

  const std::string remote_user;
  const codec::CodecId codec;
  const std::uint8_t payload_type;
  const std::optional<TelephoneEvent> telephone_event;
  const std::shared_ptr<util::UdpSocket> socket;
  // Digits to play in band, and RFC 4733 event codes 0..15 to send; a send
  // fails once the send task has ended.
  util::AsyncSender<char> dtmf_tx;
  util::AsyncSender<std::uint8_t> event_tx;

 private:
  MediaSession(const MediaParams& params, std::shared_ptr<util::UdpSocket> socket, LogFn log);

  void finish();

  LogFn log_;
  std::shared_ptr<AudioControls> controls_;
  std::shared_ptr<util::Guarded<asio::ip::udp::endpoint>> remote_;
  std::shared_ptr<std::atomic<bool>> held_;
  std::shared_ptr<RecordingSlot> recording_;
  // Present only while the devices are open; dropping it ends the audio thread.
  std::optional<util::ThreadSender<audio::AudioStop>> audio_stop_;
  util::Task send_task_;
  util::Task recv_task_;
  bool finished_ = false;
};

}  // namespace zp::media

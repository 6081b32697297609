// The media of one established call: the sound devices on an audio thread of
// its own, the rings between them and the RTP tasks, the RTP send and receive
// tasks and the call's recording. Releasing the session stops all of it.
#pragma once

#include "media/media_params.h"
#include "util/channel.h"
#include "util/udp_socket.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zp::media {

class MediaSession {
 public:
  // Receives every log text of the session's media side.
  using LogFn = std::function<void(std::string_view)>;

  [[nodiscard]] static asio::awaitable<std::unique_ptr<MediaSession>> start(
      MediaParams params, std::shared_ptr<util::UdpSocket> socket,
      std::shared_ptr<std::atomic<bool>> muted, LogFn log);

  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;
  ~MediaSession();

  // Where RTP goes now; the send task reads it every tick.
  asio::ip::udp::endpoint remote() const;
  void set_remote(const asio::ip::udp::endpoint& remote);
  // While set (our own hold), the send task sends silence, not the microphone.
  void set_hold(bool on);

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
  MediaSession(const MediaParams& params, std::shared_ptr<util::UdpSocket> socket);

  mutable std::mutex remote_mu_;
  asio::ip::udp::endpoint remote_;  // guarded by remote_mu_
};

}  // namespace zp::media

#include "media/session/session.h"

namespace zp::media {

MediaSession::MediaSession(const MediaParams& params, std::shared_ptr<util::UdpSocket> socket)
    : remote_user(params.remote_user),
      codec(params.codec),
      payload_type(params.payload_type),
      telephone_event(params.telephone_event),
      socket(std::move(socket)),
      remote_(params.remote) {}

MediaSession::~MediaSession() = default;

asio::ip::udp::endpoint MediaSession::remote() const {
  std::lock_guard lk(remote_mu_);
  return remote_;
}

void MediaSession::set_remote(const asio::ip::udp::endpoint& remote) {
  std::lock_guard lk(remote_mu_);
  remote_ = remote;
}

}  // namespace zp::media

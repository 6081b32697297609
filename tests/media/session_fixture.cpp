/*
 * Sets up what a session test needs on one machine: a socket, call parameters with audio off and a
 * log that can be polled. A test binds sockets, fills in parameters with the other end's address,
 * and passes both with the log to start_session, which runs the asynchronous start on the runtime
 * and returns its session.
 */
#include "session_fixture.h"

#include <thread>

namespace zp::media::test {

MediaSession::LogFn Logs::fn() const {
  // Captures the shared pointers, not this, so the function stays valid after the Logs object is
  // gone.
  return [mu = mu_, lines = lines_](std::string_view text) {
    std::lock_guard lk(*mu);
    lines->emplace_back(text);
  };
}

std::vector<std::string> Logs::lines() const {
  std::lock_guard lk(*mu_);
  return *lines_;
}

std::optional<std::string> Logs::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& l : lines())
      if (l.starts_with(prefix)) return l;
    // The clock is read after the scan, so even a zero timeout looks at the lines once.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::shared_ptr<util::UdpSocket> loopback_socket(Runtime& rt) {
  // Port 0 lets the system pick a free port, so tests do not collide; callers read it from
  // local_endpoint().
  auto s = util::UdpSocket::bind(rt.executor(), {asio::ip::address_v4::loopback(), 0});
  if (!s) throw std::runtime_error(s.error().to_string());
  return *s;
}

MediaParams call_params(asio::ip::udp::endpoint remote, codec::CodecId codec, std::uint8_t payload_type) {
  MediaParams p;
  p.remote_user = "alice";
  p.record_dir = "/nonexistent/zp-recordings";
  p.remote = util::to_socket_address(remote);
  p.controls = std::make_shared<AudioControls>();
  p.dsp = {false, false, false, false};
  p.codec = codec;
  p.payload_type = payload_type;
  p.no_audio = true;
  return p;
}

std::unique_ptr<MediaSession> start_session(Runtime& rt, MediaParams params, std::shared_ptr<util::UdpSocket> socket,
                                            const Logs& log, MediaSession::Options options) {
  return rt.run(MediaSession::start(std::move(params), std::move(socket), std::make_shared<std::atomic<bool>>(false),
                                    log.fn(), std::move(options)));
}

std::uint8_t payload_type_of(codec::CodecId codec) {
  switch (codec) {
    case codec::CodecId::Opus: return 111;
    case codec::CodecId::G722: return 9;
    case codec::CodecId::Pcma: return 8;
    case codec::CodecId::Pcmu: return 0;
  }
  return 0;
}

}  // namespace zp::media::test

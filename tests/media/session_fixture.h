// Media sessions on loopback for the session tests: sockets, parameters,
// a collecting log and starting a session on a runtime.
#pragma once

#include "media/session/session.h"
#include "rtp_fixture.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zp::media::test {

class Logs {
 public:
  MediaSession::LogFn fn() const;
  std::vector<std::string> lines() const;
  // The first line that starts with `prefix`, waiting up to `timeout`.
  std::optional<std::string> wait_for(const std::string& prefix,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

 private:
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

std::shared_ptr<util::UdpSocket> loopback_socket(Runtime& rt);

MediaParams call_params(asio::ip::udp::endpoint remote, codec::CodecId codec, std::uint8_t payload_type);

std::unique_ptr<MediaSession> start_session(Runtime& rt, MediaParams params, std::shared_ptr<util::UdpSocket> socket,
                                            const Logs& log, MediaSession::Options options = {});

// The payload type each test uses for a codec.
std::uint8_t payload_type_of(codec::CodecId codec);

}  // namespace zp::media::test

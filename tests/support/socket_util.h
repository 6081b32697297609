// Small POSIX socket helpers shared by the scripted peers and the fixtures.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "peer_address.h"

namespace zp::test::detail {

std::optional<sockaddr_in> to_sockaddr(const PeerAddress& address);
PeerAddress from_sockaddr(const sockaddr_in& sa);

// A UDP socket bound to 127.0.0.1:port (0: any), close-on-exec; -1 on failure.
int bind_udp(std::uint16_t port);
// The port a socket is bound to.
std::uint16_t local_port(int fd);

// Sends one datagram on a fresh socket and waits for the first answer.
std::optional<std::string> udp_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout);

// Connects, sends `request` and reads until the end of a header block
// ("\r\n\r\n"); nothing on failure or time-out.
std::optional<std::string> tcp_exchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout);

// Connects to 127.0.0.1:port; -1 on failure or time-out.
int tcp_connect(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace zp::test::detail

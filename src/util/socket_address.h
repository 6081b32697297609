// An IP address and port as plain bytes: what the wire formats and the
// records handed between modules carry, without a networking library.
// util/udp_socket.h converts it to and from the runtime's endpoint.
#pragma once

#include <array>
#include <cstdint>

namespace zp::util {

struct SocketAddress {
  std::array<std::uint8_t, 16> ip{};  // IPv4: the first four bytes
  bool v6 = false;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace zp::util

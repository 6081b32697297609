// A host and port of a test peer, as text ready for URIs and config lines.
#pragma once

#include <cstdint>
#include <string>

namespace zp::test {

struct PeerAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;

  // "127.0.0.1:5070" (IPv6 hosts in brackets).
  std::string to_string() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

}  // namespace zp::test

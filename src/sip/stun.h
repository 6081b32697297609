// STUN Binding (RFC 5389 subset, UDP, no authentication): the request we
// send, reading the success response, and telling STUN from SIP on a socket
// that carries both.
#pragma once

#include "util/socket_address.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zp::sip::stun {

using TxId = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderLen = 20;

// A fresh transaction id from the system's cryptographic generator.
TxId new_txid();

// The 20-byte Binding request: type 0x0001, length 0, cookie, txid.
std::array<std::uint8_t, kHeaderLen> binding_request(const TxId& txid);

// The mapped address of a Binding success response to `txid`: the
// XOR-MAPPED-ADDRESS if there is one, else the MAPPED-ADDRESS. Anything
// malformed, foreign or unexpected gives nothing.
std::optional<util::SocketAddress> parse_binding_response(std::span<const std::uint8_t> datagram, const TxId& txid);

// At least 20 bytes, first byte below 0x40 and the magic cookie at 4..7.
bool is_stun(std::span<const std::uint8_t> datagram);

}  // namespace zp::sip::stun
